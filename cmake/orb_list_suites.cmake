# Run after a test program is built (orb_add_test_suites): lists its GoogleTest suites and tests
# and writes them down for orb_register_suites.cmake, which registers them with CTest.
# In: program, name (the target), output (the file to write). The file sets orb_suite_program,
# orb_listed_suites (the suites in their order) and orb_listed_tests_<Suite> (each suite's tests,
# disabled ones aside: they run only when a test starts them itself).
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
set(suite "")
set(text "# Written by orb_list_suites.cmake after each build of ${name}.\n")
string(APPEND text "set(orb_suite_program [==[${program}]==])\n")
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."; test names are indented
  # ("  Name" or "  Name/0  # GetParam() = ...").
  if(line MATCHES "^([^ #]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    string(APPEND text "set([==[orb_listed_tests_${suite}]==] \"\")\n")
  elseif(suite AND line MATCHES "^  ([^ #]+)( |$)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      string(APPEND text "list(APPEND [==[orb_listed_tests_${suite}]==] [==[${test}]==])\n")
    endif()
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${program} lists no GoogleTest suite:\n${listing}")
endif()
string(APPEND text "set(orb_listed_suites [==[${suites}]==])\n")

# Written whole, then renamed: CTest never reads half a file.
file(WRITE "${output}.part" "${text}")
file(RENAME "${output}.part" "${output}")
