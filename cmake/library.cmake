# The job library: every job source compiled once per build (baseline, wide), the runtime
# that picks one, the forwarding stubs, and two products built from the same objects:
#   burst_generated  the shipped lib_burst_generated.so / .dll (exports exactly the table)
#   scatter_linked   a static archive for tests and benchmarks, to reach both builds

set(SCATTER_SRC ${PROJECT_SOURCE_DIR}/src)
set(SCATTER_EXPORT_TABLE ${PROJECT_SOURCE_DIR}/include/scatter/export_table.inc)

# Compiled once, for the baseline target: initialisation and the export slots run before any
# build is chosen. Linked into the shipped library only: the compiler's own memcpy and memset.
set(SCATTER_ONCE_SOURCES ${SCATTER_SRC}/runtime/entry.cpp ${SCATTER_SRC}/exports/slots.cpp)
set(SCATTER_SHIPPED_ONLY_SOURCES ${SCATTER_SRC}/runtime/memory.cpp)

# Compiled once per build: the runtime's per-build parts, every job folder that exists, and
# the per-build entry table.
set(SCATTER_RUNTIME_SOURCES ${SCATTER_SRC}/runtime/containers.cpp
    ${SCATTER_SRC}/runtime/control_word.cpp ${SCATTER_SRC}/runtime/trig.cpp)
set(SCATTER_JOB_SOURCES ${SCATTER_RUNTIME_SOURCES})
foreach(_domain candidates rules instances terrain geometry)
  if(IS_DIRECTORY ${SCATTER_SRC}/${_domain})
    file(GLOB _domain_sources CONFIGURE_DEPENDS ${SCATTER_SRC}/${_domain}/*.cpp)
    list(APPEND SCATTER_JOB_SOURCES ${_domain_sources})
  endif()
endforeach()
list(APPEND SCATTER_JOB_SOURCES ${SCATTER_SRC}/exports/entries.cpp)

function(scatter_library_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${SCATTER_SRC} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${name} PRIVATE ${SCATTER_LIBRARY_FLAGS} ${SCATTER_SANITIZER_FLAGS})
endfunction()

scatter_library_objects(scatter_once ${SCATTER_ONCE_SOURCES})
target_compile_options(scatter_once PRIVATE ${SCATTER_BASELINE_FLAGS})

scatter_library_objects(scatter_baseline ${SCATTER_JOB_SOURCES})
target_compile_definitions(scatter_baseline PRIVATE SCATTER_NS=baseline)
target_compile_options(scatter_baseline PRIVATE ${SCATTER_BASELINE_FLAGS})

scatter_library_objects(scatter_wide ${SCATTER_JOB_SOURCES})
target_compile_definitions(scatter_wide PRIVATE SCATTER_NS=wide)
target_compile_options(scatter_wide PRIVATE ${SCATTER_WIDE_FLAGS})

# Export lists for the linkers, from the one table.
file(STRINGS ${SCATTER_EXPORT_TABLE} _export_lines REGEX "^SCATTER_EXPORT\\(")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SCATTER_EXPORT_TABLE})
set(_map "{\n  global:\n    \"burst.initialize\";\n")
set(_def "LIBRARY lib_burst_generated.dll\nEXPORTS\n  \"burst.initialize\"\n")
foreach(_line IN LISTS _export_lines)
  string(REGEX MATCH "\"([0-9a-f]+)\"" _m "${_line}")
  string(APPEND _map "    \"${CMAKE_MATCH_1}\";\n")
  string(APPEND _def "  \"${CMAKE_MATCH_1}\"\n")
endforeach()
string(APPEND _map "  local: *;\n};\n")
file(WRITE ${CMAKE_BINARY_DIR}/lib_burst_generated.map "${_map}")
file(WRITE ${CMAKE_BINARY_DIR}/lib_burst_generated.def "${_def}")

set(_shared_sources ${SCATTER_SRC}/exports/stubs.S ${SCATTER_SHIPPED_ONLY_SOURCES})
if(WIN32)
  list(APPEND _shared_sources ${CMAKE_BINARY_DIR}/lib_burst_generated.def)
endif()
add_library(burst_generated SHARED ${_shared_sources} $<TARGET_OBJECTS:scatter_once>
            $<TARGET_OBJECTS:scatter_baseline> $<TARGET_OBJECTS:scatter_wide>)
set_target_properties(burst_generated PROPERTIES PREFIX "" OUTPUT_NAME lib_burst_generated
                                                 LINKER_LANGUAGE CXX)
target_include_directories(burst_generated PRIVATE ${SCATTER_SRC} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(burst_generated PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${SCATTER_LIBRARY_FLAGS} ${SCATTER_BASELINE_FLAGS}
   -fno-builtin -fno-tree-loop-distribute-patterns>)
target_link_options(burst_generated PRIVATE -nostdlib -static-libgcc)
target_link_libraries(burst_generated PRIVATE gcc)
if(WIN32)
  target_link_options(burst_generated PRIVATE -Wl,--entry=0 -Wl,--exclude-all-symbols)
else()
  target_link_options(burst_generated PRIVATE
    -Wl,--version-script=${CMAKE_BINARY_DIR}/lib_burst_generated.map -Wl,-z,noexecstack
    -Wl,--hash-style=gnu)
  if(SCATTER_SANITIZE STREQUAL "")
    # Every symbol resolved inside the library: nothing is imported.
    target_link_options(burst_generated PRIVATE -Wl,-z,defs)
  else()
    # Instrumented objects reach the sanitizer runtime of the program that loads them.
    target_link_options(burst_generated PRIVATE ${SCATTER_SANITIZER_FLAGS})
  endif()
  set_property(TARGET burst_generated APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_BINARY_DIR}/lib_burst_generated.map)
endif()

add_library(scatter_linked STATIC $<TARGET_OBJECTS:scatter_once>
            $<TARGET_OBJECTS:scatter_baseline> $<TARGET_OBJECTS:scatter_wide>)
target_include_directories(scatter_linked PUBLIC ${SCATTER_SRC} ${PROJECT_SOURCE_DIR}/include)
set_target_properties(scatter_linked PROPERTIES LINKER_LANGUAGE CXX)

# Processor detection (runtime/cpu_detect.h) for the tools that report the level the library
# chooses; header only.
add_library(scatter_cpu_detection INTERFACE)
target_include_directories(scatter_cpu_detection INTERFACE ${SCATTER_SRC} ${PROJECT_SOURCE_DIR}/include)
