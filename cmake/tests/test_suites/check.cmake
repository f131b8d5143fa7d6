# cmake -Dsource=<checkout> -Dout=<scratch file> -P check.cmake
#
# Lists the fake program's tests (program.sh) as a build does (orb_list_suites.cmake), registers
# them as CTest does at each run (orb_register_suites.cmake, with add_test and
# set_tests_properties recorded here), and checks the entries: a long test named alone in
# slow_suites.txt runs alone with its COST and a limit of eight times its seconds where that
# passes 600 s (or the sanitizer build's limit, where that is longer), its suite runs the rest, a
# suite whose tests all run alone has no entry, a named test or suite the program lacks fails,
# and every listed test runs in exactly one entry; beside a listing of an older build nothing is
# registered.
cmake_minimum_required(VERSION 3.25)
set(fixture "${CMAKE_CURRENT_LIST_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" "-Dprogram=${fixture}/program.sh" -Dname=fake_test
                        "-Doutput=${out}" -P "${source}/cmake/orb_list_suites.cmake"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "orb_list_suites.cmake failed: ${status}")
endif()

function(add_test name)
  set_property(GLOBAL APPEND PROPERTY entries "${name}")
  list(GET ARGN -1 last)
  set_property(GLOBAL PROPERTY "command_${name}" "${ARGN}")
  set_property(GLOBAL PROPERTY "filter_${name}" "")
  if(last MATCHES "^--gtest_filter=(.*)$")
    set_property(GLOBAL PROPERTY "filter_${name}" "${CMAKE_MATCH_1}")
  endif()
endfunction()
function(set_tests_properties name)
  foreach(property COST TIMEOUT)
    list(FIND ARGN ${property} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET ARGN ${at} value)
      set_property(GLOBAL PROPERTY "${property}_${name}" "${value}")
    endif()
  endforeach()
endfunction()

# Registers the listing with `timeout` as the sanitizer build's limit; the entries, each as
# "name filter cost timeout" ("-" for none), in `result`.
function(register timeout result)
  set_property(GLOBAL PROPERTY entries "")
  set(orb_suite_name fake_test)
  set(orb_suite_costs "${fixture}/slow_suites.txt")
  set(orb_suite_wrapper "${fixture}/wrapper.sh")
  set(orb_suite_environment "A=1")
  set(orb_suite_environment_modification "B=set:2")
  set(orb_suite_timeout "${timeout}")
  set(orb_suite_time_factor 8)
  set(orb_suite_default_timeout 600)
  include("${out}")
  include("${source}/cmake/orb_register_suites.cmake")
  get_property(entries GLOBAL PROPERTY entries)
  set(lines "")
  foreach(entry IN LISTS entries)
    set(line "${entry}")
    foreach(property filter COST TIMEOUT)
      get_property(value GLOBAL PROPERTY "${property}_${entry}")
      if("${value}" STREQUAL "")
        set(value "-")
      endif()
      string(APPEND line " ${value}")
      set_property(GLOBAL PROPERTY "${property}_${entry}" "")
    endforeach()
    list(APPEND lines "${line}")
  endforeach()
  set(${result} "${lines}" PARENT_SCOPE)
  set(listed_suites "${orb_listed_suites}" PARENT_SCOPE)
  foreach(suite IN LISTS orb_listed_suites)
    set("listed_${suite}" "${orb_listed_tests_${suite}}" PARENT_SCOPE)
  endforeach()
endfunction()

# Fails naming `what` unless `got` is the list of the arguments after it.
function(expect what got)
  set(wanted "${ARGN}")
  if(NOT got STREQUAL wanted)
    string(REPLACE ";" "\n  " got "${got}")
    string(REPLACE ";" "\n  " wanted "${wanted}")
    message(FATAL_ERROR "${what}:\n  ${got}\nwanted:\n  ${wanted}")
  endif()
endfunction()

register("" plain)
expect("the entries" "${plain}"
  "fake_test:Quick Quick.* 5 -"
  "fake_test:Long.Whole Long.Whole 150 1200"
  "fake_test:Long.AlsoLong Long.AlsoLong 40 -"
  "fake_test:Long Long.*-Long.Whole:Long.AlsoLong 3 -"
  "fake_test:Every/Param.Case/1 Every/Param.Case/1 90.5 720"
  "fake_test:Every/Param Every/Param.*-Every/Param.Case/1 - -"
  "fake_test:Typed/0 Typed/0.* 2 -"
  "fake_test:Gone.Slow Gone.Slow 100 800"
  "fake_test:Long.Renamed - - -"
  "fake_test:Renamed - - -")
get_property(stale GLOBAL PROPERTY command_fake_test:Long.Renamed)
expect("the stale line's entry" "${stale}"
  "/bin/sh;-c;echo \"$0 names fake_test:Long.Renamed, a test fake_test does not list: rename or remove the line\"; exit 1;${fixture}/slow_suites.txt")
get_property(stale GLOBAL PROPERTY command_fake_test:Renamed)
expect("the stale suite line's entry" "${stale}"
  "/bin/sh;-c;echo \"$0 names fake_test:Renamed, a suite fake_test does not list: rename or remove the line\"; exit 1;${fixture}/slow_suites.txt")
register(1000 sanitized)
expect("the entries' limits in a sanitizer build" "${sanitized}"
  "fake_test:Quick Quick.* 5 1000"
  "fake_test:Long.Whole Long.Whole 150 1200"
  "fake_test:Long.AlsoLong Long.AlsoLong 40 1000"
  "fake_test:Long Long.*-Long.Whole:Long.AlsoLong 3 1000"
  "fake_test:Every/Param.Case/1 Every/Param.Case/1 90.5 1000"
  "fake_test:Every/Param Every/Param.*-Every/Param.Case/1 - 1000"
  "fake_test:Typed/0 Typed/0.* 2 1000"
  "fake_test:Gone.Slow Gone.Slow 100 1000"
  "fake_test:Long.Renamed - - -"
  "fake_test:Renamed - - -")

# A listing of an older build, which registered its entries itself, has none registered again.
function(register_old_listing)
  set_property(GLOBAL PROPERTY entries "")
  set(orb_suite_name fake_test)
  set(orb_suite_costs "${fixture}/slow_suites.txt")
  unset(orb_listed_suites)
  include("${source}/cmake/orb_register_suites.cmake")
  get_property(entries GLOBAL PROPERTY entries)
  expect("the entries beside an older build's listing" "${entries}")
endfunction()
register_old_listing()

# What was listed, disabled tests aside; then each listed test in exactly one entry's filter
# (a name, "Suite.*", or "Suite.*-" and the names it leaves out).
set(tests "")
foreach(suite IN LISTS listed_suites)
  foreach(test IN LISTS "listed_${suite}")
    list(APPEND tests "${suite}.${test}")
  endforeach()
endforeach()
expect("the listed tests" "${tests}"
  "Quick.One;Quick.Two;Long.Whole;Long.Short;Long.AlsoLong;Every/Param.Case/0"
  "Every/Param.Case/1;Typed/0.Works;Gone.Slow")
foreach(test IN LISTS tests)
  string(REGEX REPLACE "\\..*" "" suite "${test}")
  set(runs 0)
  foreach(line IN LISTS plain)
    separate_arguments(fields UNIX_COMMAND "${line}")
    list(GET fields 1 filter)
    string(REPLACE "-" ";" parts "${filter}")
    list(GET parts 0 positive)
    set(negative "")
    if(filter MATCHES "-(.*)$")
      string(REPLACE ":" ";" negative "${CMAKE_MATCH_1}")
    endif()
    if(positive STREQUAL test OR (positive STREQUAL "${suite}.*" AND NOT test IN_LIST negative))
      math(EXPR runs "${runs} + 1")
    endif()
  endforeach()
  expect("the entries that run ${test}" "${runs}" 1)
endforeach()
message(STATUS "test-suites: every listed test runs in one entry, long ones alone")
