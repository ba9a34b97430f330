# Generated game installations for the tests and the benchmarks (which are
# built without the tests), so both include this file.
if(NOT TARGET halvern_install_fixture)
    add_library(halvern_install_fixture STATIC
        "${CMAKE_CURRENT_LIST_DIR}/InstallationFixture.h"
        "${CMAKE_CURRENT_LIST_DIR}/InstallationFixture.cpp")
    target_include_directories(halvern_install_fixture PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
    target_link_libraries(halvern_install_fixture PUBLIC halvern_integrity Qt6::Core)
    target_compile_definitions(halvern_install_fixture PRIVATE QT_NO_CAST_FROM_ASCII)
    halvern_target_warnings(halvern_install_fixture)
endif()
