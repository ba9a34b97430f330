# Tests run each in a fresh temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
# XDG_RUNTIME_DIR and TMPDIR (tests/support/isolated-run), offscreen, and
# under the sanitizers when the build has them.

set(HALVERN_ISOLATED_RUN "${CMAKE_SOURCE_DIR}/tests/support/isolated-run")
set(HALVERN_SANITIZER_DIR "${CMAKE_SOURCE_DIR}/tests/sanitizers")

set(HALVERN_TEST_ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen"
    "QT_FORCE_STDERR_LOGGING=1"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    # Quoted: the sanitizers end a value at a blank or a colon, and the
    # source tree may lie below folders whose names hold them.
    "LSAN_OPTIONS=suppressions='${HALVERN_SANITIZER_DIR}/lsan.supp':print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions='${HALVERN_SANITIZER_DIR}/ubsan.supp'")

# The Qt headers the tests include most, compiled once into a precompiled
# header that every test program reuses: parsing them was a third of a test's
# compile time. The donor has the tests' compiler flags and defines no
# QT_<MODULE>_LIB beyond Core (QtTest picks its main() by them), and QtTest
# stays out (its headers read the per-folder QT_TESTCASE_BUILDDIR). A test
# that defines a macro which changes Qt's headers (QT_NO_CAST_FROM_ASCII)
# turns its DISABLE_PRECOMPILE_HEADERS on.
set(halvern_test_pch_source "${CMAKE_BINARY_DIR}/halvern_test_pch.cpp")
file(CONFIGURE OUTPUT "${halvern_test_pch_source}" CONTENT "// The tests' precompiled header is built with this empty source.\n")
add_library(halvern_test_pch STATIC "${halvern_test_pch_source}")
target_link_libraries(halvern_test_pch PRIVATE Qt6::Core)
foreach(module IN ITEMS Network Gui Qml Quick)
    target_include_directories(halvern_test_pch SYSTEM PRIVATE
        "$<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>")
endforeach()
halvern_target_warnings(halvern_test_pch)
target_precompile_headers(halvern_test_pch PRIVATE
    <QByteArray> <QCoreApplication> <QCryptographicHash> <QDateTime> <QDir> <QFile> <QFileInfo>
    <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject> <QProcess>
    <QRegularExpression> <QSet> <QString> <QStringList> <QTemporaryDir> <QTimer> <QTranslator>
    <QUrl> <QUuid> <QVariant>
    <QNetworkAccessManager> <QNetworkReply>
    <QGuiApplication> <QImage>
    <QQmlContext> <QQmlEngine> <QQuickItem> <QQuickWindow>)

# halvern_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [ARGS ...] [WRAPPER ...])
# Builds tst_<name> and registers it with CTest, labelled with its folder.
# WRAPPER is a command that runs the test program (for example xvfb-run).
function(halvern_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ARGS;WRAPPER" ${ARGN})
    add_executable(tst_${name} ${ARG_SOURCES})
    target_link_libraries(tst_${name} PRIVATE Qt6::Test ${ARG_LIBS})
    target_include_directories(tst_${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
    halvern_target_warnings(tst_${name})
    target_precompile_headers(tst_${name} REUSE_FROM halvern_test_pch)
    add_test(NAME ${name}
        COMMAND "${HALVERN_ISOLATED_RUN}" ${ARG_WRAPPER} $<TARGET_FILE:tst_${name}> ${ARG_ARGS})
    get_filename_component(label "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${HALVERN_TEST_ENVIRONMENT}"
        LABELS "${label}"
        TIMEOUT ${ARG_TIMEOUT})
    if(ARG_TIMEOUT GREATER 300)
        # Qt Test stops a function after 300 s of its own: a longer test lets
        # one function take most of its time, and the watchdog still prints
        # where it hangs a minute before CTest kills the run. Appended once the
        # folder is read, after any environment set for the test there.
        math(EXPR functionTimeoutMs "(${ARG_TIMEOUT} - 60) * 1000")
        cmake_language(EVAL CODE "cmake_language(DEFER CALL set_property TEST ${name} APPEND PROPERTY
            ENVIRONMENT QTEST_FUNCTION_TIMEOUT=${functionTimeoutMs})")
    endif()
endfunction()

# halvern_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# A fuzz target defines LLVMFuzzerTestOneInput. Its code is compiled once. In
# a test build it is linked with a small driver that replays its corpus (a
# regression test, fuzz_<name>); with HALVERN_FUZZ it is also linked with
# libFuzzer (fuzz_<name>_libfuzzer) and the tests run that fuzzer for a few
# seconds. A HALVERN_FUZZ build without HALVERN_SANITIZE builds only the
# libFuzzer programs, named fuzz_<name>.
function(halvern_add_fuzzer name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_library(fuzz_${name}_target OBJECT ${ARG_SOURCES})
    target_link_libraries(fuzz_${name}_target PUBLIC ${ARG_LIBS})
    target_include_directories(fuzz_${name}_target PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
    halvern_target_warnings(fuzz_${name}_target)
    halvern_fuzz_instrument(fuzz_${name}_target)

    if(HALVERN_FUZZ)
        if(HALVERN_FUZZ_ONLY)
            set(fuzzer fuzz_${name})
        else()
            set(fuzzer fuzz_${name}_libfuzzer)
        endif()
        add_executable(${fuzzer})
        target_link_libraries(${fuzzer} PRIVATE fuzz_${name}_target)
        target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
        add_dependencies(halvern_fuzzers ${fuzzer})
    endif()
    if(HALVERN_FUZZ_ONLY)
        return()
    endif()

    if(NOT TARGET halvern_corpus_replay)
        add_library(halvern_corpus_replay STATIC "${CMAKE_SOURCE_DIR}/tests/fuzz/CorpusReplayDriver.cpp")
        halvern_target_warnings(halvern_corpus_replay)
    endif()
    add_executable(fuzz_${name})
    target_link_libraries(fuzz_${name} PRIVATE fuzz_${name}_target halvern_corpus_replay)
    add_test(NAME fuzz_${name}_corpus
        COMMAND "${HALVERN_ISOLATED_RUN}" $<TARGET_FILE:fuzz_${name}> "${ARG_CORPUS}")
    set_tests_properties(fuzz_${name}_corpus PROPERTIES
        ENVIRONMENT "${HALVERN_TEST_ENVIRONMENT}" LABELS "fuzz" TIMEOUT 120)
    if(HALVERN_FUZZ)
        # The corpus is copied so the fuzzer's new inputs never land in the source tree.
        add_test(NAME fuzz_${name}_libfuzzer
            COMMAND "${HALVERN_ISOLATED_RUN}" "${CMAKE_SOURCE_DIR}/tests/fuzz/run-libfuzzer"
                    $<TARGET_FILE:fuzz_${name}_libfuzzer> "${ARG_CORPUS}" 5)
        set_tests_properties(fuzz_${name}_libfuzzer PROPERTIES
            ENVIRONMENT "${HALVERN_TEST_ENVIRONMENT}" LABELS "fuzz" TIMEOUT 120)
    endif()
endfunction()
