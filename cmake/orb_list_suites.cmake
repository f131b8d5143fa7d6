# Run after a test program is built (orb_add_test_suites): lists its GoogleTest suites and writes
# the CTest file that registers one test per suite.
# In: program, name (the target), output (the file to write), costs (cmake/slow_suites.txt: the
# slowest suites' seconds, given as their COST), wrapper (cmake/private_tmpdir.sh, which runs each
# suite in a temp folder of its own and fails it when it leaves a scratch folder there). The file
# it writes is included by the one orb_add_test_suites wrote, which sets the tests' environment
# and, in a sanitizer build, their time limit.
execute_process(
  COMMAND "${program}" --gtest_list_tests
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${program} failed (${status}):\n${listing}\n${errors}")
endif()

# A list of lines: a ';' in a type parameter's comment must not split one.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."; test names are indented.
  if(line MATCHES "^([^ #]+)\\.( |$)")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${program} lists no GoogleTest suite:\n${listing}")
endif()

# A suite counts as skipped only when every one of its tests skipped: the summary lists skipped
# tests and nothing after them (a suite whose tests all failed also passes 0 tests).
# "<program>:<Suite> <seconds>" lines; '#' starts a comment.
file(STRINGS "${costs}" cost_lines REGEX "^[^#]")
set(text "# Written by orb_list_suites.cmake after each build of ${name}.\n")
foreach(suite IN LISTS suites)
  set(test "${name}:${suite}")
  string(APPEND text
    "add_test([==[${test}]==] /bin/sh [==[${wrapper}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES\n"
    "  ENVIRONMENT \"\${orb_suite_environment}\"\n"
    "  ENVIRONMENT_MODIFICATION \"\${orb_suite_environment_modification}\"\n"
    "  SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*(\n  YOU HAVE [^\n]*\n)?\n?$]==])\n")
  string(APPEND text
    "if(orb_suite_timeout)\n"
    "  set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT \"\${orb_suite_timeout}\")\n"
    "endif()\n")
  foreach(cost_line IN LISTS cost_lines)
    if(cost_line MATCHES "^([^ ]+) +([0-9.]+)$" AND CMAKE_MATCH_1 STREQUAL test)
      string(APPEND text "set_tests_properties([==[${test}]==] PROPERTIES COST ${CMAKE_MATCH_2})\n")
    endif()
  endforeach()
endforeach()
# Written whole, then renamed: CTest never reads half a file.
file(WRITE "${output}.part" "${text}")
file(RENAME "${output}.part" "${output}")
