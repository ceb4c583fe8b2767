include(GoogleTest)

# zendor_include_root(VAR): the include root of the current directory's tier. Code under lib/
# is included as "lib/...", code under src/ relative to src/; a target exports only its own
# root, so an include that reaches into another tier must come through a linked target.
function(zendor_include_root var)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^src(/|$)")
    set(${var} ${PROJECT_SOURCE_DIR}/src PARENT_SCOPE)
  else()
    set(${var} ${PROJECT_SOURCE_DIR} PARENT_SCOPE)
  endif()
endfunction()

# zendor_unity(NAME BATCH): compile the target's sources BATCH at a time, one unit each.
function(zendor_unity name batch)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  # A batch includes its sources, so g++ takes their file-local types for a header's and warns
  # when a class of the source holds one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# zendor_test_code(NAME): tests and their fixtures are built for a quick compile, not a quick
# run: -Og compiles them in a sixth to two fifths less time than -O2; the program keeps -O2.
function(zendor_test_code name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
endfunction()

# zendor_library(NAME SOURCES file... DEPS target...): one static library per directory.
function(zendor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  zendor_include_root(root)
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/testing$")
    zendor_test_code(${name})
  endif()
  if(ZENDOR_UNITY_LIBRARIES)
    zendor_unity(${name} ${ZENDOR_UNITY_LIBRARY_BATCH})
    # Generated sources (tables, stubs) compile alone: they are large and own no headers to share.
    foreach(source IN LISTS ARG_SOURCES)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} generated)
      if(generated)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# zendor_test(NAME SOURCES file... DEPS target... [PROPERTIES name value...]): a GoogleTest
# executable registered with ctest; PROPERTIES apply to each of its tests.
function(zendor_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zendor_include_root(root)
  target_include_directories(${name} PRIVATE ${root})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock kit_test_main)
  zendor_test_code(${name})
  if(ZENDOR_UNITY_TESTS)
    zendor_unity(${name} 8)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()

# zendor_benchmark(NAME SOURCES file... DEPS target...): built with the project, run by hand.
function(zendor_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
endfunction()
