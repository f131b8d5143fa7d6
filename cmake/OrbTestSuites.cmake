# orb_add_test_suites(<target> ENVIRONMENT <var=value>... [ENVIRONMENT_MODIFICATION <op>...])
#
# Registers the GoogleTest suites of test program <target> with CTest, one CTest test per suite
# (named <target>:<Suite>, running <target> --gtest_filter=<Suite>.*). Each test process pays
# for loading the program and its shared libraries (20 to 80 ms: OpenCV, OpenEXR, BLAS...), which
# was about a fifth of the whole test run when every GoogleTest test ran in a process of its own;
# the tests of one suite share a fixture's kind anyway. A test that slow_suites.txt names by
# itself (<target>:<Suite>.<Test>) is a CTest test of its own, and its suite's entry runs the
# others (<Suite>.*-<Suite>.<Test>): a suite of whole end-to-end jobs would otherwise be one entry
# of many minutes. Each entry runs through private_tmpdir.sh, in a temp folder of its own, and
# fails when it leaves a test scratch folder there. An entry all of whose tests skip is reported
# as skipped; scripts/test sums the GoogleTest tests run, skipped and failed. The slowest entries
# (slow_suites.txt) get a COST, so that a fresh build folder starts them first, and one whose
# seconds there times ORB_TEST_TIME_FACTOR pass ORB_TEST_DEFAULT_TIMEOUT gets that product as its
# time limit: on a loaded two-core machine such an entry takes several times its seconds, which
# the default limit (scripts/test's --timeout) would cut while it still works. In a sanitizer
# build every entry gets a TIMEOUT of at least ORB_SANITIZER_TEST_TIMEOUT seconds: its slowest
# suites take several minutes there, while a hung test must still end.
#
# The suites and tests are listed after each build of <target> (its --gtest_list_tests,
# orb_list_suites.cmake), so new tests need no reconfiguration, and registered at each run of
# CTest (orb_register_suites.cmake), so a change to slow_suites.txt needs no build; until the
# program is built, CTest shows one failing <target>_NOT_BUILT. A test or suite slow_suites.txt
# names that the program does not list is a failing entry naming the line.
set(ORB_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/orb_list_suites.cmake)
set(ORB_REGISTER_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/orb_register_suites.cmake)
set(ORB_SLOW_SUITES ${CMAKE_CURRENT_LIST_DIR}/slow_suites.txt)
set(ORB_PRIVATE_TMPDIR ${CMAKE_CURRENT_LIST_DIR}/private_tmpdir.sh)
# About four times the slowest suite of a whole sanitizer run (ctest -j4 on four busy cores).
set(ORB_SANITIZER_TEST_TIMEOUT 1800 CACHE STRING "Each test suite's time limit (s) in a sanitizer build")
# The time limit scripts/test gives every test (its --timeout), and how many times its seconds in
# slow_suites.txt a long entry may take: the slowest single tests took three to four times their
# two-core seconds on a loaded two-core machine.
set(ORB_TEST_DEFAULT_TIMEOUT 600)
set(ORB_TEST_TIME_FACTOR 8)

function(orb_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT;ENVIRONMENT_MODIFICATION" ${ARGN})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS ${suites_file}
    COMMAND ${CMAKE_COMMAND} "-Dprogram=$<TARGET_FILE:${target}>" "-Dname=${target}"
            "-Doutput=${suites_file}" -P ${ORB_LIST_SUITES_SCRIPT}
    VERBATIM)
  # The properties are set here, at configuration, and read when CTest registers the suites.
  set(timeout "")
  if(ORB_SANITIZE)
    set(timeout "${ORB_SANITIZER_TEST_TIMEOUT}")
  endif()
  file(WRITE ${include_file}
       "if(EXISTS \"${suites_file}\")\n"
       "  set(orb_suite_environment [==[${ARG_ENVIRONMENT}]==])\n"
       "  set(orb_suite_environment_modification [==[${ARG_ENVIRONMENT_MODIFICATION}]==])\n"
       "  set(orb_suite_timeout [==[${timeout}]==])\n"
       "  set(orb_suite_name [==[${target}]==])\n"
       "  set(orb_suite_costs [==[${ORB_SLOW_SUITES}]==])\n"
       "  set(orb_suite_wrapper [==[${ORB_PRIVATE_TMPDIR}]==])\n"
       "  set(orb_suite_time_factor ${ORB_TEST_TIME_FACTOR})\n"
       "  set(orb_suite_default_timeout ${ORB_TEST_DEFAULT_TIMEOUT})\n"
       "  unset(orb_listed_suites)\n"
       "  include(\"${suites_file}\")\n"
       "  include(\"${ORB_REGISTER_SUITES_SCRIPT}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
