# orb_add_test_suites(<target> ENVIRONMENT <var=value>... [ENVIRONMENT_MODIFICATION <op>...])
#
# Registers the GoogleTest suites of test program <target> with CTest, one CTest test per suite
# (named <target>:<Suite>, running <target> --gtest_filter=<Suite>.*). Each test process pays
# for loading the program and its shared libraries (20 to 80 ms: OpenCV, OpenEXR, BLAS...), which
# was about a fifth of the whole test run when every GoogleTest test ran in a process of its own;
# the tests of one suite share a fixture's kind anyway. Each suite runs through private_tmpdir.sh,
# in a temp folder of its own, and fails when it leaves a test scratch folder there. A suite all
# of whose tests skip is reported as skipped; scripts/test sums the GoogleTest tests run, skipped
# and failed. The slowest suites (slow_suites.txt) get a COST, so that a fresh build folder starts
# them first. In a sanitizer build every suite gets a TIMEOUT of ORB_SANITIZER_TEST_TIMEOUT
# seconds: its slowest suites take several minutes there, which a default limit such as
# scripts/test's --timeout (meant for the normal build) would cut, while a hung test must still
# end.
#
# The suites are listed after each build of <target> (its --gtest_list_tests), so new tests need
# no reconfiguration; until the program is built, CTest shows one failing <target>_NOT_BUILT.
set(ORB_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/orb_list_suites.cmake)
set(ORB_SLOW_SUITES ${CMAKE_CURRENT_LIST_DIR}/slow_suites.txt)
set(ORB_PRIVATE_TMPDIR ${CMAKE_CURRENT_LIST_DIR}/private_tmpdir.sh)
# About four times the slowest suite of a whole sanitizer run (ctest -j4 on four busy cores).
set(ORB_SANITIZER_TEST_TIMEOUT 1800 CACHE STRING "Each test suite's time limit (s) in a sanitizer build")

function(orb_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT;ENVIRONMENT_MODIFICATION" ${ARGN})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS ${suites_file}
    COMMAND ${CMAKE_COMMAND} "-Dprogram=$<TARGET_FILE:${target}>" "-Dname=${target}"
            "-Doutput=${suites_file}" "-Dcosts=${ORB_SLOW_SUITES}"
            "-Dwrapper=${ORB_PRIVATE_TMPDIR}" -P ${ORB_LIST_SUITES_SCRIPT}
    VERBATIM)
  # The properties are set here, at configuration, and read by the suites file.
  set(timeout "")
  if(ORB_SANITIZE)
    set(timeout "${ORB_SANITIZER_TEST_TIMEOUT}")
  endif()
  file(WRITE ${include_file}
       "if(EXISTS \"${suites_file}\")\n"
       "  set(orb_suite_environment [==[${ARG_ENVIRONMENT}]==])\n"
       "  set(orb_suite_environment_modification [==[${ARG_ENVIRONMENT_MODIFICATION}]==])\n"
       "  set(orb_suite_timeout [==[${timeout}]==])\n"
       "  include(\"${suites_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
