# One static library per subsystem folder. The table below is the direction in
# which the subsystems may depend on each other; halvern_add_module() refuses a
# link that is not in it, so the folder layout stays the architecture.
#
#   platform      our own layer over the operating system
#   common        code compiled into both programs (Qt Core, libcrypto, platform only)
#   core          settings, log, transport and metadata client of the launcher
#   integrity     installation checks, repairs, launcher updates
#   accounts      authentication, credential store, signed launcher metadata
#   content       news, market, polls, server status
#   diagnostics   upload of client session logs and launcher failures
#   qml           the Halvern.Launcher QML module
#   runtime       start-up, composition root, controller, game launch
#   helper        the Fennrow program's own code

set(HALVERN_ALLOWED_DEPS_platform "")
set(HALVERN_ALLOWED_DEPS_common      platform)
set(HALVERN_ALLOWED_DEPS_core        common platform)
set(HALVERN_ALLOWED_DEPS_integrity   core common platform)
set(HALVERN_ALLOWED_DEPS_accounts    core common platform)
set(HALVERN_ALLOWED_DEPS_content     accounts core common platform)
set(HALVERN_ALLOWED_DEPS_diagnostics accounts core common platform)
set(HALVERN_ALLOWED_DEPS_qml         "")
set(HALVERN_ALLOWED_DEPS_runtime     qml integrity accounts content diagnostics core common platform)
set(HALVERN_ALLOWED_DEPS_helper      common platform)

# Qt modules a library may use. Fennrow links Qt Core only, so common and
# helper stay there.
set(HALVERN_ALLOWED_QT_platform    Core)
set(HALVERN_ALLOWED_QT_common      Core)
set(HALVERN_ALLOWED_QT_helper      Core)
set(HALVERN_ALLOWED_QT_core        Core Network Concurrent)
set(HALVERN_ALLOWED_QT_integrity   Core Network Concurrent)
set(HALVERN_ALLOWED_QT_accounts    Core Network Concurrent)
set(HALVERN_ALLOWED_QT_content     Core Network Concurrent Gui)
set(HALVERN_ALLOWED_QT_diagnostics Core Network Concurrent)
set(HALVERN_ALLOWED_QT_qml         Core Gui Qml Quick QuickControls2)
set(HALVERN_ALLOWED_QT_runtime     Core Network Concurrent Gui Qml Quick QuickControls2)

# halvern_add_module(<folder> SOURCES ... [DEPENDS <folders>] [QT <modules>] [LIBS <targets>])
# Creates the static library halvern_<folder>. DEPENDS and QT are checked
# against the tables above; LIBS are further link targets (OpenSSL, argon2).
function(halvern_add_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;QT;LIBS" ${ARGN})
    if(NOT DEFINED HALVERN_ALLOWED_QT_${name})
        message(FATAL_ERROR "halvern_add_module: unknown module '${name}'")
    endif()
    foreach(dep IN LISTS ARG_DEPENDS)
        if(NOT dep IN_LIST HALVERN_ALLOWED_DEPS_${name})
            message(FATAL_ERROR "halvern_${name} may not depend on halvern_${dep}")
        endif()
    endforeach()
    foreach(qt IN LISTS ARG_QT)
        if(NOT qt IN_LIST HALVERN_ALLOWED_QT_${name})
            message(FATAL_ERROR "halvern_${name} may not link Qt6::${qt}")
        endif()
    endforeach()

    add_library(halvern_${name} STATIC ${ARG_SOURCES})
    target_include_directories(halvern_${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    foreach(dep IN LISTS ARG_DEPENDS)
        target_link_libraries(halvern_${name} PUBLIC halvern_${dep})
    endforeach()
    foreach(qt IN LISTS ARG_QT)
        target_link_libraries(halvern_${name} PUBLIC Qt6::${qt})
    endforeach()
    if(ARG_LIBS)
        target_link_libraries(halvern_${name} PUBLIC ${ARG_LIBS})
    endif()
    target_compile_definitions(halvern_${name} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
    halvern_target_warnings(halvern_${name})
    # The fuzz targets reach every module but the window's QML types.
    if(NOT name STREQUAL "qml")
        halvern_fuzz_instrument(halvern_${name})
    endif()
endfunction()
