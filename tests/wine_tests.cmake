# How a test that runs under Wine counts as passed. Wine ends a program
# that dies of an unhandled exception with exit code 0 as often as not, so
# the exit code proves nothing: a run passes only when its output shows it
# ran to its end and said so.

# What Wine prints when a program dies of an unhandled exception: the
# program's own line on stderr, and its debugger's report on stdout.
set(MORL_WINE_CRASH_REGEX "wine: Unhandled ;Unhandled exception: ")

# morl_add_gtest(NAME <name> COMMAND <program> [<arg>...]
#                [FIXTURES <fixture>...] [ENVIRONMENT <var=value>...])
#
# A GoogleTest program, run in the shared prefix (fixture "wine", plus any
# FIXTURES given). It passes only when GoogleTest's closing summary reports
# at least one test passed and no line reports a failure:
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
    set(fixtures wine ${ARG_FIXTURES})
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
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
# so a script that dies part-way, or checks nothing, fails.
function(morl_add_script_test)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "COMMAND;FIXTURES;ENVIRONMENT")
    if(NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "morl_add_script_test needs NAME and COMMAND")
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES
        PASS_REGULAR_EXPRESSION "(^|\n)[1-9][0-9]* passed, 0 failed(\n|$)"
        FAIL_REGULAR_EXPRESSION "${MORL_WINE_CRASH_REGEX}")
    if(ARG_FIXTURES)
        set_tests_properties(${ARG_NAME} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
    endif()
    if(ARG_ENVIRONMENT)
        set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
endfunction()
