# orb_module(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [TEST_ENVIRONMENT <var=value>...])
#
# Declares the static library of one folder under src/: a top-level folder that holds one
# subsystem (src/crs), or the sub-folder of one subsystem inside a folder that holds several
# (src/image/core, declared as image_core). Every .cpp in the folder and its subfolders is a source
# of the library, except those of a sub-folder that declares a library of its own (its
# CMakeLists.txt calls orb_module: src/tasks/export) and:
#   *_test.cpp        the library's one GoogleTest binary <name>_test, registered with CTest
#                     one test suite a CTest test (orb_add_test_suites);
#   *_fuzz.cpp        a libFuzzer program each (ORB_FUZZ=ON);
#   testing/*.cpp     test support: the static library <name>_testing, which the test binary
#                     links (and so may another library's test binary that reuses a fixture or
#                     an oracle: target_link_libraries(<other>_test PRIVATE <name>_testing));
#                     compiled into the fuzz programs;
#   testdata/         fixtures.
# Headers under internal/ are the library's own; headers under testing/ serve tests only.
# DEPS are the libraries the library itself uses; TEST_DEPS what its tests use besides. Tests run
# with ORB_SOURCE_DIR set to the checkout, so fixtures are found under $ORB_SOURCE_DIR/src/....
# TEST_ENVIRONMENT adds variables of the library's own (QT_QPA_PLATFORM=offscreen for Qt tests).
# orb_test_compile_options(<target>)
#
# Test files are compiled at -Og: against -O2 it takes about a third less time to compile (-O1 a
# fifth), and the tests' running time is spent in the libraries, which keep the build type's level.
# Test support (testing/*.cpp: scenes, fixtures, peer oracles) keeps -O1, since that is where a
# test's own heavy work runs (orb_module sets it per file). Debug information is line tables only
# (-g1): full variable locations took about 45 % of a test unit's compile time, and a failing test
# names its file and line without them.
function(orb_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og>
                                           $<$<CONFIG:RelWithDebInfo>:-g1>)
endfunction()

# orb_unity_build(<target> <batch>)
#
# Compiles the target's sources together, <batch> to a unit (0: all of them), as CMake's
# UNITY_BUILD does, but each unit includes its sources by their paths under src/
# ("numeric/ransac.cpp"), which every library's include folder finds. CMake 3.25 writes absolute
# paths into its units, so a clone in another folder gave units of other bytes and a __FILE__ of
# its own in every test's assertions: the compiler cache served it nothing of the test programs
# and the libraries only after preprocessing. The units sit where CMake puts its own
# (CMakeFiles/<target>.dir/Unity/unity_<n>_cxx.cxx, which scripts/clang-check reads). The call is
# deferred to the end of the target's folder so that the properties set after it count: a source
# with compile options, definitions, flags or include folders of its own, or
# SKIP_UNITY_BUILD_INCLUSION, is compiled alone, as CMake's unity build leaves such files out
# (numeric's orientation.cpp, -frounding-math), and so is a source outside src/.
function(orb_unity_build target batch)
  cmake_language(EVAL CODE
                 "cmake_language(DEFER CALL orb_write_unity_units [[${target}]] [[${batch}]])")
endfunction()

function(orb_write_unity_units target batch)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(src "${PROJECT_SOURCE_DIR}/src/")
  set(together "")
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path "${s}" ABSOLUTE BASE_DIR "${folder}")
    string(FIND "${path}" "${src}" at)
    if(NOT at EQUAL 0 OR NOT path MATCHES "\\.cpp$")
      continue()
    endif()
    set(alone FALSE)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                     INCLUDE_DIRECTORIES)
      get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    if(NOT alone)
      list(APPEND together "${s}")
    endif()
  endforeach()
  list(LENGTH together count)
  if(count LESS 2)
    return()
  endif()
  if(batch LESS_EQUAL 0)
    set(batch ${count})
  endif()
  set(units "")
  set(text "")
  set(index 0)
  set(in_unit 0)
  foreach(s IN LISTS together)
    get_filename_component(path "${s}" ABSOLUTE BASE_DIR "${folder}")
    file(RELATIVE_PATH under_src "${src}" "${path}")
    string(APPEND text "#include \"${under_src}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    if(in_unit EQUAL batch)
      orb_write_unity_unit(${target} ${index} "${text}" unit)
      list(APPEND units "${unit}")
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_unit 0)
    endif()
  endforeach()
  if(text)
    orb_write_unity_unit(${target} ${index} "${text}" unit)
    list(APPEND units "${unit}")
  endif()
  # The sources stay the target's (AUTOMOC finds the headers beside them), compiled through the
  # units only.
  set_source_files_properties(${together} TARGET_DIRECTORY ${target} PROPERTIES
                              HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${units})
endfunction()

# Writes unit <index> of <target> with `text` when its bytes change (a reconfiguration then
# rebuilds nothing), and names it in <out>.
function(orb_write_unity_unit target index text out)
  set(unit "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/Unity/unity_${index}_cxx.cxx")
  set(text "/* The sources of ${target} compiled together (orb_unity_build). */\n${text}")
  set(old "")
  if(EXISTS "${unit}")
    file(READ "${unit}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${unit}" "${text}")
  endif()
  set(${out} "${unit}" PARENT_SCOPE)
endfunction()

# orb_test_pch()
#
# The target whose precompiled GoogleTest header every test program reuses: one compile of it
# instead of one per program. Call once, before the libraries.
# orb_test_pic_pch is its twin made with -fPIC, for the test programs of libraries that orb_module
# declares PIC.
function(orb_test_pch)
  foreach(pch orb_test_pch orb_test_pic_pch)
    add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    # The flags every test program gets from the libraries it links, so that the header stays
    # valid for them all (GCC ignores a precompiled header made with other macros, such as
    # _OPENMP).
    target_link_libraries(${pch} PRIVATE GTest::gtest OpenMP::OpenMP_CXX)
    orb_test_compile_options(${pch})
    target_precompile_headers(${pch} PRIVATE <gtest/gtest.h>
                              ${PROJECT_SOURCE_DIR}/cmake/std_headers.h)
  endforeach()
  set_target_properties(orb_test_pic_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# orb_library_pch()
#
# The target whose precompiled standard headers (cmake/std_headers.h) every library and benchmark
# reuses. Its flags are the libraries' own (they all link Threads and OpenMP), so GCC accepts it
# for each; a target it would be refused for says so with a -Winvalid-pch warning (and clang with
# an error: scripts/clang-check loads every precompiled header under the options of each target
# that reuses it). orb_library_pic_pch is its twin made with -fPIC, for the libraries that
# orb_module declares PIC. Call once, before the libraries.
function(orb_library_pch)
  foreach(pch orb_library_pch orb_library_pic_pch)
    add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/library_pch.cpp)
    target_link_libraries(${pch} PRIVATE Threads::Threads OpenMP::OpenMP_CXX)
    target_precompile_headers(${pch} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/std_headers.h)
  endforeach()
  set_target_properties(orb_library_pic_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# orb_qt_pch()
#
# The targets whose precompiled Qt headers (cmake/qt_headers.h, with the standard headers) the
# interface libraries reuse: orb_qt_pch with the libraries' flags, orb_qt_test_pch with the test
# programs' (and GoogleTest). Qt's headers take seconds per file; every interface source and test
# parses them once this way. Each target links exactly the Qt modules the libraries link (Core,
# Gui, OpenGL, Widgets, through orb_qt; the tests' also Test, through orb_qt_test), so their macros
# match and GCC accepts the header. Called by each interface library; later calls find the targets
# made.
function(orb_qt_pch)
  if(TARGET orb_qt_pch)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Core Gui OpenGL Widgets Test)
  # What an interface library links for Qt: the modules, and Qt without its keyword macros
  # (signals, slots, emit), which the document's listener lists use as plain names.
  add_library(orb_qt INTERFACE)
  target_link_libraries(orb_qt INTERFACE Qt6::Core Qt6::Gui Qt6::OpenGL Qt6::Widgets)
  target_compile_definitions(orb_qt INTERFACE QT_NO_KEYWORDS)
  # What an interface test links for QtTest: Qt's Test target defines QT_TESTCASE_BUILDDIR as each
  # test's own folder, which would leave the one precompiled test header usable by one test only,
  # so its library and headers are taken without that definition.
  add_library(orb_qt_test INTERFACE)
  target_link_libraries(orb_qt_test INTERFACE $<TARGET_FILE:Qt6::Test> orb_qt)
  target_include_directories(orb_qt_test
                             INTERFACE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(orb_qt_test INTERFACE QT_TESTLIB_LIB)
  add_library(orb_qt_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/qt_pch.cpp)
  target_link_libraries(orb_qt_pch PRIVATE orb_qt Threads::Threads OpenMP::OpenMP_CXX)
  target_precompile_headers(orb_qt_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/std_headers.h
                            ${PROJECT_SOURCE_DIR}/cmake/qt_headers.h)
  if(ORB_BUILD_TESTS)
    add_library(orb_qt_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/qt_pch.cpp)
    target_link_libraries(orb_qt_test_pch PRIVATE GTest::gtest orb_qt_test Threads::Threads
                          OpenMP::OpenMP_CXX)
    orb_test_compile_options(orb_qt_test_pch)
    target_precompile_headers(orb_qt_test_pch PRIVATE <gtest/gtest.h>
                              ${PROJECT_SOURCE_DIR}/cmake/std_headers.h
                              ${PROJECT_SOURCE_DIR}/cmake/qt_headers.h)
  endif()
endfunction()

# PCH <target> and TEST_PCH <target> name the precompiled-header targets the library and its test
# reuse instead of orb_library_pch and orb_test_pch (the interface libraries' Qt headers). PIC says
# that the library and its test program are compiled with -fPIC (they link Qt privately, which asks
# for it): they reuse the -fPIC twins of the shared headers, and the test support, which links
# no Qt, the plain test header.
function(orb_module name)
  cmake_parse_arguments(ARG "PIC" "PCH;TEST_PCH" "DEPS;TEST_DEPS;TEST_ENVIRONMENT" ${ARGN})
  set(library_pch ${ARG_PCH})
  if(ARG_PIC AND NOT ARG_PCH)
    set(library_pch orb_library_pic_pch)
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A sub-folder whose own CMakeLists.txt declares a library (tasks/export inside tasks) is that
  # library's: its sources stay out of this one.
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(nested_libraries "")
  foreach(l IN LISTS nested_lists)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${l} declares REGEX "orb_module\\(")
    if(declares)
      get_filename_component(d ${l} DIRECTORY)
      list(APPEND nested_libraries "${d}/")
    endif()
  endforeach()
  set(sources "")
  set(tests "")
  set(fuzzers "")
  set(support "")
  foreach(f IN LISTS all_sources)
    get_filename_component(base ${f} NAME)
    if(ORB_ONLY AND NOT base MATCHES "${ORB_ONLY}")
      continue()
    endif()
    if(ORB_EXCLUDE AND base MATCHES "${ORB_EXCLUDE}")
      continue()
    endif()
    set(nested FALSE)
    foreach(d IN LISTS nested_libraries)
      string(FIND "${f}" "${d}" at)
      if(at EQUAL 0)
        set(nested TRUE)
      endif()
    endforeach()
    if(nested OR f MATCHES "(^|/)testdata/")
      continue()
    elseif(base MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(base MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${f})
    elseif(f MATCHES "(^|/)testing/")
      list(APPEND support ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    if(library_pch)
      target_precompile_headers(${name} REUSE_FROM ${library_pch})
    elseif(TARGET orb_library_pch)
      target_precompile_headers(${name} REUSE_FROM orb_library_pch)
    endif()
    if(ORB_UNITY_LIBRARIES)
      # The sources of a library are compiled together, ORB_UNITY_LIBRARY_BATCH to a unit: each
      # unit parses the shared headers once for all its files. A source with compile options,
      # definitions or include folders of its own (numeric's orientation.cpp, -frounding-math)
      # stays alone (orb_unity_build leaves such files out of the units). File-local names must
      # differ between the sources of one library (FileLocalNames.LibrarySourcesKeepThemApart).
      orb_unity_build(${name} ${ORB_UNITY_LIBRARY_BATCH})
      # GCC takes a source included into a unit for a header, and warns of a class there with a
      # member of a file-local type (a libjpeg error manager in the JPEG reader): the warning is
      # meant for headers that many units share, which these sources are not.
      target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  set_property(TARGET ${name} PROPERTY ORB_DEPS "${ARG_DEPS}")
  # Programs that link the library (benchmarks) reuse the same precompiled header; a PIC
  # library's -fPIC stays its own (Qt is linked privately), so they keep the shared one.
  set_property(TARGET ${name} PROPERTY ORB_PCH "${ARG_PCH}")
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} ${scope} ${ARG_DEPS})
  foreach(common Threads::Threads OpenMP::OpenMP_CXX)
    if(TARGET ${common})
      target_link_libraries(${name} ${scope} ${common})
    endif()
  endforeach()

  if(ORB_BUILD_TESTS AND tests)
    # GoogleTest's header takes about 1.5 s of every test file's compile: it is precompiled once
    # for all test programs (orb_test_pch), which share its flags.
    set(test_pch orb_test_pch)
    if(ARG_TEST_PCH)
      set(test_pch ${ARG_TEST_PCH})
    endif()
    set(support_library "")
    if(support)
      # Test support is compiled once, into an archive: a test program of another library that
      # reuses an oracle or a fixture links it and takes only the objects it calls, instead of
      # compiling the file again with its own flags (the CGAL and Assimp oracles took tens of
      # seconds each time). The test dependencies reach the users' link only, so their compile
      # flags (CGAL's -frounding-math) never invalidate another program's precompiled header.
      set(support_library ${name}_testing)
      add_library(${support_library} STATIC ${support})
      target_link_libraries(${support_library} PUBLIC ${name}
                            PRIVATE ${ARG_TEST_DEPS} GTest::gtest GTest::gmock)
      orb_test_compile_options(${support_library})
      target_precompile_headers(${support_library} REUSE_FROM ${test_pch})
    endif()
    add_executable(${name}_test ${tests})
    if(ORB_SANITIZE)
      target_sources(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
    endif()
    target_link_libraries(${name}_test PRIVATE ${name} ${support_library} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    orb_test_compile_options(${name}_test)
    if(ARG_PIC AND NOT ARG_TEST_PCH)
      target_precompile_headers(${name}_test REUSE_FROM orb_test_pic_pch)
    else()
      target_precompile_headers(${name}_test REUSE_FROM ${test_pch})
    endif()
    if(ORB_UNITY_TESTS)
      # The test files of a program are compiled together, ORB_UNITY_BATCH to a unit: half the
      # compile time of compiling them one by one. Each test file keeps its local names in a
      # namespace named after the file, so no file's helper can meet (or silently outbid in
      # overload resolution) another file's.
      orb_unity_build(${name}_test ${ORB_UNITY_BATCH})
    endif()
    # Test support (peer oracles with Eigen, OpenCV, CGAL...) compiles one file to a unit (its
    # archive is no unity build): peer headers don't mix with other files' declarations, and an
    # oracle is one heavy unit anyway.
    if(support)
      # After the target's -Og, so it wins; GCC accepts the -Og precompiled header at -O1.
      set_source_files_properties(${support} TARGET_DIRECTORY ${support_library} PROPERTIES
        COMPILE_OPTIONS "$<$<CONFIG:Release,RelWithDebInfo>:-O1>")
    endif()
    # CTest runs several test programs at once: OpenMP threads that spin while they wait would
    # take the cores the other programs need (a team's barrier then lasts seconds, not
    # microseconds), so the tests' threads sleep instead.
    orb_add_test_suites(${name}_test
      ENVIRONMENT "ORB_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_TEST_ENVIRONMENT}
      ENVIRONMENT_MODIFICATION "OMP_WAIT_POLICY=set:passive")
  endif()

  # libFuzzer targets (clang only): cmake -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  # -DORB_FUZZ=ON -DORB_SANITIZE=ON. Each *_fuzz.cpp defines LLVMFuzzerTestOneInput.
  if(ORB_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f} ${support})
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fname} PRIVATE ${name} ${ARG_TEST_DEPS})
    endforeach()
  endif()
endfunction()

# orb_check_ladder(<library>...)
#
# The libraries, named in their dependency order, must form a ladder: none may use (through its
# DEPS) a library named after it, and so none may take part in a cycle. Fails the configuration
# with the offending pair, or with the libraries of a cycle, otherwise.
function(orb_check_ladder)
  set(order ${ARGN})
  # A cycle first, so its message names all of its members.
  set(left ${order})
  set(progress TRUE)
  while(left AND progress)
    set(progress FALSE)
    foreach(lib IN LISTS left)
      get_property(deps TARGET ${lib} PROPERTY ORB_DEPS)
      set(ready TRUE)
      foreach(d IN LISTS deps)
        if(NOT d STREQUAL lib AND d IN_LIST left)
          set(ready FALSE)
        endif()
      endforeach()
      if(ready)
        list(REMOVE_ITEM left ${lib})
        set(progress TRUE)
        break()
      endif()
    endforeach()
  endwhile()
  if(left)
    list(JOIN left ", " members)
    message(FATAL_ERROR "Library dependency cycle among: ${members}")
  endif()
  set(index 0)
  foreach(lib IN LISTS order)
    get_property(deps TARGET ${lib} PROPERTY ORB_DEPS)
    foreach(d IN LISTS deps)
      list(FIND order ${d} di)
      if(di GREATER_EQUAL index)
        message(FATAL_ERROR "Library ${lib} uses ${d}, which is listed after it")
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# orb_opencv_oracle(<test target> <definition> <OpenCV modules>...)
#
# Links the named OpenCV modules into a test binary, where they serve as an independent oracle,
# and defines <definition>=1 for it and for its library's test support (<name>_testing, where
# the oracles live). Tests that use it skip with a message when OpenCV is not installed. OpenCV
# is linked into that test binary only: another program that reuses the test support for a
# fixture does not load OpenCV for it (an OpenCV oracle it called would fail to link, not pass).
function(orb_opencv_oracle target definition)
  if(NOT TARGET ${target})
    return()
  endif()
  find_package(OpenCV QUIET COMPONENTS ${ARGN})
  if(OpenCV_FOUND)
    string(REGEX REPLACE "_test$" "_testing" support ${target})
    foreach(t ${target} ${support})
      if(TARGET ${t})
        target_include_directories(${t} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
        target_compile_definitions(${t} PRIVATE ${definition}=1)
      endif()
    endforeach()
    target_link_libraries(${target} PRIVATE ${OpenCV_LIBS})
  endif()
endfunction()

# The program's version as ORB_VERSION_MAJOR, _MINOR, _PATCH and _BUILD for `target` (PUBLIC or
# PRIVATE as `scope` says). Only where it is shown or sent: a new build number recompiles these.
function(orb_program_version target scope)
  target_compile_definitions(${target} ${scope} ORB_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
                             ORB_VERSION_MINOR=${PROJECT_VERSION_MINOR}
                             ORB_VERSION_PATCH=${PROJECT_VERSION_PATCH}
                             ORB_VERSION_BUILD=${ORB_BUILD_NUMBER})
endfunction()
