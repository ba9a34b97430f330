# Compiler settings of the project's own targets.

if(HALVERN_SANITIZE)
    # Applied to every target so that the sanitizer runtimes see the whole
    # program; Qt and the system libraries stay uninstrumented.
    add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(HALVERN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "HALVERN_FUZZ needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are errors on our own code only; generated moc/qrc/qml sources are
# compiled as part of the same targets, so only flags they also pass are used.
function(halvern_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
