# check_headers compiles every header of src/ and lib/ on its own, so that a
# header that uses what it does not include fails the build. It is not part
# of the default build; the ctest test of the same name builds it. A header
# that a source file of the build includes first is compiled on its own there
# already, so the check leaves it out, unless the header names a snmp:: or
# gnmi:: namespace, which only the check's prelude below tells apart. In a
# unity build only the first source of each batch starts a translation unit,
# so only its first header counts as compiled on its own.

# The library targets of dir and of the directories below it.
function(zendor_collect_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zendor_collect_libraries(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The C++ sources of the targets of dir and of the directories below it that
# the default build compiles as the start of a translation unit.
function(zendor_collect_sources dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    get_target_property(sources ${target} SOURCES)
    if(excluded OR NOT sources)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
    if(NOT unity)
      set(batch 1)
    elseif(NOT batch)
      # A batch size of 0 puts every source in one batch.
      set(batch 1000000)
    endif()
    # Counts the C++ sources as CMake batches them, generated ones included.
    set(position 0)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      get_source_file_property(alone ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      math(EXPR head "${position} % ${batch}")
      if(NOT alone)
        math(EXPR position "${position} + 1")
      endif()
      if((alone OR head EQUAL 0) AND source MATCHES "\\.cpp$")
        list(APPEND found ${source})
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zendor_collect_sources(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The headers, as the sources name them, that some source includes first. Read
# when CMake configures: a fresh build directory, as CI has, sees every change.
function(zendor_headers_included_first out)
  zendor_collect_sources(${PROJECT_SOURCE_DIR} sources)
  set(found)
  foreach(source IN LISTS sources)
    # Generated sources do not exist yet when CMake configures.
    if(NOT EXISTS ${source})
      continue()
    endif()
    file(STRINGS ${source} first REGEX "^#include [<\"]" LIMIT_COUNT 1)
    if(first MATCHES "^#include \"([^\"]+)\"")
      list(APPEND found ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(zendor_header_check)
  file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/lib/*.h)
  # The collector's own snmp and gnmi namespaces, declared first: a header
  # inside zendor that means the engines' namespaces must say ::snmp or
  # ::gnmi, or it breaks wherever the collector's are visible.
  set(prelude "namespace zendor::snmp {}\nnamespace zendor::gnmi {}\n")
  zendor_headers_included_first(covered)
  set(sources)
  foreach(header IN LISTS headers)
    string(REGEX REPLACE "^src/" "" included ${header})
    if(included IN_LIST covered)
      file(STRINGS ${PROJECT_SOURCE_DIR}/${header} qualified
           REGEX "(^|[^:A-Za-z_])(snmp|gnmi)::" LIMIT_COUNT 1)
      if(NOT qualified)
        continue()
      endif()
    endif()
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${CMAKE_BINARY_DIR}/header_check/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "${prelude}#include \"${header}\"\n" @ONLY)
    list(APPEND sources ${source})
  endforeach()
  add_library(check_headers OBJECT EXCLUDE_FROM_ALL ${sources})
  # Each header is its own translation unit, or the check proves nothing.
  set_target_properties(check_headers PROPERTIES UNITY_BUILD OFF)
  zendor_collect_libraries(${PROJECT_SOURCE_DIR} libraries)
  target_link_libraries(check_headers PRIVATE ${libraries} GTest::gmock)
  target_include_directories(check_headers PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME check_headers
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target check_headers)
  set_tests_properties(check_headers PROPERTIES TIMEOUT 1800)
endfunction()
