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
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "COMMAND;FIXTURES;ENVIRONMENT")
    if(NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "morl_add_gtest needs NAME and COMMAND")
    endif()
    _morl_add_output_checked_test(${ARG_NAME} ${ARG_COMMAND})
    set(fixtures wine ${ARG_FIXTURES})
    set_tests_properties(${ARG_NAME} PROPERTIES
        FIXTURES_REQUIRED "${fixtures}"
        PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\];${MORL_WINE_CRASH_REGEX}")
    if(ARG_ENVIRONMENT)
        set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
endfunction()

# morl_add_script_test(NAME <name> COMMAND <program> [<arg>...]
#                      [FIXTURES <fixture>...] [ENVIRONMENT <var=value>...])
#
# A shell script whose last line counts its checks as "N passed, M failed".
# It passes only on a line with at least one check passed and none failed,
# and an exit code of 0, so a script that dies part-way, or checks
# nothing, fails.
function(morl_add_script_test)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "COMMAND;FIXTURES;ENVIRONMENT")
    if(NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "morl_add_script_test needs NAME and COMMAND")
    endif()
    _morl_add_output_checked_test(${ARG_NAME} ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES
        PASS_REGULAR_EXPRESSION "(^|\n)[1-9][0-9]* passed, 0 failed(\n|$)"
        FAIL_REGULAR_EXPRESSION "${MORL_EXIT_CODE_REGEX};${MORL_WINE_CRASH_REGEX}")
    if(ARG_FIXTURES)
        set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
    endif()
    if(ARG_ENVIRONMENT)
        set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
endfunction()
