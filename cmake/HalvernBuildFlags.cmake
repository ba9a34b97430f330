# Compiler settings of the project's own targets.

if(HALVERN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVERN_FUZZ needs clang (libFuzzer)")
endif()

if(HALVERN_SANITIZE OR HALVERN_FUZZ)
    # Applied to every target so that the sanitizer runtimes see the whole
    # program; Qt and the system libraries stay uninstrumented.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # libstdc++'s own checks: an index past a container's size but inside
    # its capacity, front() of an empty one or * of an empty optional go
    # unseen by AddressSanitizer. They change no layout (ABI-safe).
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(HALVERN_SANITIZE)
    # Line tables are all that symbolised sanitizer stacks need; full debug
    # information made the objects three times larger and the compiles and
    # links of the many test programs slower.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-O1 -gline-tables-only)
    else()
        add_compile_options(-O1 -g1)
    endif()
endif()

# The protections distributions build their packages with: Fennrow runs as
# root through pkexec, and both programs read what the network sends. The
# sanitizer builds check more than these and are left without them;
# _FORTIFY_SOURCE needs an optimised build.
if(NOT HALVERN_SANITIZE AND NOT HALVERN_FUZZ)
    include(CheckCXXCompilerFlag)
    add_compile_options(-fstack-protector-strong
        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "HALVERN_HAS${flag}" supported)
        check_cxx_compiler_flag(${flag} ${supported})
        if(${supported})
            add_compile_options(${flag})
        endif()
    endforeach()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# lld links the many test programs several times faster than the default
# BFD linker.
find_program(HALVERN_LLD ld.lld)
if(HALVERN_LLD)
    add_link_options(-fuse-ld=lld)
endif()

# halvern_fuzz_instrument(<target>): the code a fuzz target reaches gets
# libFuzzer's coverage and comparison hooks. In programs not linked with
# libFuzzer the sanitizer runtime's empty hooks take them, so the same
# objects serve the tests, the programs and the fuzzers.
function(halvern_fuzz_instrument target)
    if(HALVERN_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()

# Warnings are errors on our own code only; generated moc/qrc/qml sources are
# compiled as part of the same targets, so only flags they also pass are used.
function(halvern_target_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
