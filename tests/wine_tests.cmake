# How a test that runs under Wine counts as passed. Wine ends a program
# that dies of an unhandled exception with exit code 0 as often as not, so
# the exit code alone proves nothing: a run passes only when its output
# shows it ran to its end and said so, and its exit code is 0.

# What Wine prints when a program dies of an unhandled exception: the
# program's own line on stderr, and its debugger's report on stdout.
set(MORL_WINE_CRASH_REGEX "wine: Unhandled ;Unhandled exception: ")
# The line that a run with an exit code other than 0 ends with.
set(MORL_EXIT_CODE_REGEX "\\[  FAILED  \\] exit code ")

# Adds test name running the given command, whose first element may name a
# Windows program of the build (then run under Wine) or any other program.
# An exit code other than 0 shows as a line of its own at the end of the
# output, for the regular expressions to find.
function(_morl_add_output_checked_test name)
    set(command ${ARGN})
    list(POP_FRONT command program)
    if(TARGET ${program})
        set(program ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME ${name}
        COMMAND sh -c "\"$@\" || echo \"[  FAILED  ] exit code $?\"" sh ${program} ${command})
endfunction()

# _morl_add_judged_test(<function> <pass regex> <fail regex> <fixtures>
#                       NAME <name> COMMAND <program> [<arg>...]
#                       [FIXTURES <fixture>...] [ENVIRONMENT <var=value>...])
#
# What both functions below do with their arguments: the test, judged by
# the two expressions, requiring the fixtures given first and those of
# FIXTURES. function names the caller in a message.
function(_morl_add_judged_test function pass_regex fail_regex fixtures)
    cmake_parse_arguments(PARSE_ARGV 4 ARG "" "NAME" "COMMAND;FIXTURES;ENVIRONMENT")
    if(NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "${function} needs NAME and COMMAND")
    endif()
    _morl_add_output_checked_test(${ARG_NAME} ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES
        PASS_REGULAR_EXPRESSION "${pass_regex}"
        FAIL_REGULAR_EXPRESSION "${fail_regex}")
    list(APPEND fixtures ${ARG_FIXTURES})
    if(fixtures)
        set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
    endif()
    if(ARG_ENVIRONMENT)
        set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
endfunction()

# morl_add_gtest(NAME <name> COMMAND <program> [<arg>...]
#                [FIXTURES <fixture>...] [ENVIRONMENT <var=value>...])
#
# A GoogleTest program, run in the shared prefix (fixture "wine", plus any
# FIXTURES given). It passes only when GoogleTest's closing summary reports
# at least one test passed, no line reports a failure, and it exits with 0:
# - a crash before the summary leaves no summary, and fails;
# - a crash after some tests failed leaves their "[  FAILED  ]" lines;
# - a filter that matches nothing, or a run whose every test was skipped,
#   ends with "[  PASSED  ] 0 tests.", and fails;
# - Wine's report of an unhandled exception fails the run wherever it
#   stands, after the summary too.
function(morl_add_gtest)
    _morl_add_judged_test(morl_add_gtest
        "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
        "\\[  FAILED  \\];${MORL_WINE_CRASH_REGEX}"
        wine ${ARGN})
endfunction()

# morl_add_script_test(NAME <name> COMMAND <program> [<arg>...]
#                      [FIXTURES <fixture>...] [ENVIRONMENT <var=value>...])
#
# A shell script whose last line counts its checks as "N passed, M failed".
# It passes only on a line with at least one check passed and none failed,
# and an exit code of 0, so a script that dies part-way, or checks
# nothing, fails.
function(morl_add_script_test)
    _morl_add_judged_test(morl_add_script_test
        "(^|\n)[1-9][0-9]* passed, 0 failed(\n|$)"
        "${MORL_EXIT_CODE_REGEX};${MORL_WINE_CRASH_REGEX}"
        "" ${ARGN})
endfunction()

# morl_windows_path(<variable> <path>)
#
# The Windows path under which Wine's drive Z: reaches an absolute Linux
# path, for a test's environment.
function(morl_windows_path variable path)
    string(REPLACE "/" "\\" windows "Z:${path}")
    set(${variable} "${windows}" PARENT_SCOPE)
endfunction()

# morl_add_wine_prefix(<fixture> <tests' name> <prefix>)
#
# A Wine prefix that the tests requiring <fixture> share: the test
# <name>_up sets it up before the first of them, <name>_down ends its
# server after the last, so that nothing is left running.
function(morl_add_wine_prefix fixture name prefix)
    morl_test_prefix(${prefix})
    set(run ${CMAKE_SOURCE_DIR}/tools/wine-run ${prefix})
    add_test(NAME ${name}_up COMMAND ${run} wineboot -u)
    add_test(NAME ${name}_down COMMAND ${run} --stop)
    set_tests_properties(${name}_up PROPERTIES FIXTURES_SETUP ${fixture})
    set_tests_properties(${name}_down PROPERTIES FIXTURES_CLEANUP ${fixture})
endfunction()

# morl_test_prefix(<prefix>...)
#
# Prefixes that only the tests use (about 590 MB each, a 64-bit one twice
# that): make test removes them after a passing run, from the list that
# morl_write_test_prefixes writes. A failing run's stay, to be looked into.
function(morl_test_prefix)
    set_property(GLOBAL APPEND PROPERTY MORL_TEST_PREFIXES ${ARGN})
endfunction()

# morl_write_test_prefixes(<file>): the prefixes above, one a line.
function(morl_write_test_prefixes file)
    get_property(prefixes GLOBAL PROPERTY MORL_TEST_PREFIXES)
    list(JOIN prefixes "\n" text)
    file(WRITE ${file} "${text}\n")
endfunction()
