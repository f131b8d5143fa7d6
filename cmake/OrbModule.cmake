# orb_module(<name> [DEPS <targets>...])
#
# Declares the static library of one top-level folder under src/. Every .cpp in the folder (and
# its subfolders) that does not end in _test.cpp or _fuzz.cpp is a source of the library; every
# *_test.cpp goes into one GoogleTest binary <name>_test, registered with CTest. Tests run with
# ORB_SOURCE_DIR set to the checkout, so fixtures are found under
# $ORB_SOURCE_DIR/src/<module>/testdata.
function(orb_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources "")
  set(tests "")
  set(fuzzers "")
  foreach(f IN LISTS all_sources)
    get_filename_component(base ${f} NAME)
    if(ORB_ONLY AND NOT base MATCHES "${ORB_ONLY}")
      continue()
    endif()
    if(ORB_EXCLUDE AND base MATCHES "${ORB_EXCLUDE}")
      continue()
    endif()
    if(base MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(base MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${f})
    elseif(f MATCHES "^testdata/")
      continue()
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} ${scope} ${ARG_DEPS} Threads::Threads OpenMP::OpenMP_CXX)

  if(ORB_BUILD_TESTS AND tests)
    add_executable(${name}_test ${tests})
    if(ORB_SANITIZE)
      target_sources(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
    endif()
    target_link_libraries(${name}_test PRIVATE ${name} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_test
      DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "ORB_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()

  # libFuzzer targets (clang only): cmake -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  # -DORB_FUZZ=ON -DORB_SANITIZE=ON. Each *_fuzz.cpp defines LLVMFuzzerTestOneInput.
  if(ORB_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fname} PRIVATE ${name})
    endforeach()
  endif()
endfunction()

# orb_opencv_oracle(<test target> <definition> <OpenCV modules>...)
#
# Links the named OpenCV modules into a test binary, where they serve as an independent oracle,
# and defines <definition>=1. Tests that use it skip with a message when OpenCV is not installed.
function(orb_opencv_oracle target definition)
  if(NOT TARGET ${target})
    return()
  endif()
  find_package(OpenCV QUIET COMPONENTS ${ARGN})
  if(OpenCV_FOUND)
    target_include_directories(${target} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(${target} PRIVATE ${OpenCV_LIBS})
    target_compile_definitions(${target} PRIVATE ${definition}=1)
  endif()
endfunction()
