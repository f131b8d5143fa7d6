# Read by CTest at each run, from each test program's include file (orb_add_test_suites):
# registers the suites and tests that orb_list_suites.cmake listed after the program's last build,
# one CTest test per suite (<name>:<Suite>, --gtest_filter=<Suite>.*) and one per test that
# slow_suites.txt names by itself (<name>:<Suite>.<Test>), whose suite's entry then runs the
# others (<Suite>.*-<Suite>.<Test>:...). Every listed test runs in exactly one entry. Read at each
# run, so a line changed in slow_suites.txt counts without a build.
# In: orb_suite_name (the target), orb_suite_program, orb_listed_suites, orb_listed_tests_<Suite>,
# orb_suite_costs (slow_suites.txt: "<name>:<Suite> <seconds>" and "<name>:<Suite>.<Test>
# <seconds>" lines, '#' a comment), orb_suite_wrapper (private_tmpdir.sh), orb_suite_environment,
# orb_suite_environment_modification, orb_suite_timeout (a sanitizer build's limit, or empty),
# orb_suite_time_factor and orb_suite_default_timeout (an entry whose seconds times the factor pass
# the default limit gets that product as its limit).
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Registers the entry <name>:<entry> running the program's tests that `filter` selects.
function(orb_register_suite_entry entry filter)
  set(test "${orb_suite_name}:${entry}")
  add_test("${test}" /bin/sh "${orb_suite_wrapper}" "${orb_suite_program}"
           "--gtest_filter=${filter}")
  # An entry counts as skipped only when every one of its tests skipped: the summary lists
  # skipped tests and nothing after them (an entry whose tests all failed also passes 0 tests).
  set_tests_properties("${test}" PROPERTIES
    ENVIRONMENT "${orb_suite_environment}"
    ENVIRONMENT_MODIFICATION "${orb_suite_environment_modification}"
    SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*(\n  YOU HAVE [^\n]*\n)?\n?$")
  set(limit "${orb_suite_timeout}")
  if(DEFINED "orb_cost_${entry}")
    set_tests_properties("${test}" PROPERTIES COST "${orb_cost_${entry}}")
    # A long entry may take several times its seconds on a loaded machine before it counts as
    # hung: the default limit would cut it while it still works.
    string(REGEX REPLACE "\\..*" "" seconds "${orb_cost_${entry}}")
    math(EXPR long "${seconds} * ${orb_suite_time_factor}")
    if(long GREATER orb_suite_default_timeout AND (NOT limit OR limit LESS long))
      set(limit "${long}")
    endif()
  endif()
  if(limit)
    set_tests_properties("${test}" PROPERTIES TIMEOUT "${limit}")
  endif()
endfunction()

function(orb_register_suites)
  # A listing an older build wrote registered its entries itself; the next build writes it anew.
  if(NOT DEFINED orb_listed_suites)
    return()
  endif()
  file(STRINGS "${orb_suite_costs}" cost_lines REGEX "^[^#]")
  set(alone_named "")
  set(suites_named "")
  foreach(cost_line IN LISTS cost_lines)
    if(cost_line MATCHES "^([^ :]+):([^ ]+) +([0-9.]+)$" AND CMAKE_MATCH_1 STREQUAL orb_suite_name)
      set(entry "${CMAKE_MATCH_2}")
      set("orb_cost_${entry}" "${CMAKE_MATCH_3}")
      if(entry MATCHES "\\.")
        list(APPEND alone_named "${entry}")
      else()
        list(APPEND suites_named "${entry}")
      endif()
    endif()
  endforeach()
  set(used "")
  foreach(suite IN LISTS orb_listed_suites)
    set(alone "")
    set(rest "")
    foreach(test IN LISTS "orb_listed_tests_${suite}")
      if("${suite}.${test}" IN_LIST alone_named)
        list(APPEND alone "${suite}.${test}")
      else()
        list(APPEND rest "${test}")
      endif()
    endforeach()
    foreach(entry IN LISTS alone)
      orb_register_suite_entry("${entry}" "${entry}")
    endforeach()
    list(APPEND used ${alone})
    # The suite's entry runs what is left of it; a suite whose tests all run alone has none.
    if(NOT alone)
      orb_register_suite_entry("${suite}" "${suite}.*")
    elseif(rest)
      list(JOIN alone ":" others)
      orb_register_suite_entry("${suite}" "${suite}.*-${others}")
    endif()
  endforeach()
  # A test named alone that the program does not list (renamed, removed) fails, naming the line:
  # the tests meant to run apart would otherwise run without the COST and limit meant for them.
  # So does a suite the program does not list: its successor would run under the default limit.
  foreach(entry IN LISTS alone_named suites_named)
    if(entry IN_LIST alone_named)
      set(kind test)
      set(listed "${used}")
    else()
      set(kind suite)
      set(listed "${orb_listed_suites}")
    endif()
    if(NOT entry IN_LIST listed)
      add_test("${orb_suite_name}:${entry}" /bin/sh -c
               "echo \"$0 names ${orb_suite_name}:${entry}, a ${kind} ${orb_suite_name} does not list: rename or remove the line\"; exit 1"
               "${orb_suite_costs}")
    endif()
  endforeach()
endfunction()

orb_register_suites()
cmake_policy(POP)
