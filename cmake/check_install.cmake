# Run by ctest (cmake -P): installs the build into a fresh prefix, checks that the prefix holds
# what a tool needs and nothing else, builds examples/tool against it with a CMake build of its
# own (find_package(scatter_jobs) through CMAKE_PREFIX_PATH alone), runs the tool and checks
# what it prints. Also checks that the README shows the example's files as they are.
# Arguments: BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR MAKE_PROGRAM CXX_COMPILER BUILD_TYPE LIBDIR
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(example ${SOURCE_DIR}/examples/tool)

# The README's section shows both files of the example exactly.
file(READ ${SOURCE_DIR}/README.md readme)
foreach(pair "main.cpp:cpp" "CMakeLists.txt:cmake")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 fence)
  file(READ ${example}/${name} text)
  string(FIND "${readme}" "```${fence}\n${text}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not show examples/tool/${name} as it is: copy the file "
                        "into its ```${fence} block in \"Using the library from a tool\"")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# Exactly the library, the headers, the host archive and the package files.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
set(expected ${LIBDIR}/lib_burst_generated.so ${LIBDIR}/libscatter_host.a
    include/scatter/export_table.inc include/scatter/records.h include/scatter/abi.h
    include/scatter_host/host.h include/scatter_host/lists.h
    ${LIBDIR}/cmake/scatter_jobs/scatter_jobsConfig.cmake
    ${LIBDIR}/cmake/scatter_jobs/scatter_jobsConfigVersion.cmake
    ${LIBDIR}/cmake/scatter_jobs/scatter_jobsTargets.cmake)
foreach(file IN LISTS expected)
  if(NOT file IN_LIST installed)
    message(FATAL_ERROR "not installed: ${file}\ninstalled: ${installed}")
  endif()
endforeach()
set(allowed "include/scatter/[a-z_]+\\.(h|inc)" "include/scatter_host/[a-z_]+\\.h"
    "${LIBDIR}/lib_burst_generated\\.so" "${LIBDIR}/libscatter_host\\.a"
    "${LIBDIR}/cmake/scatter_jobs/scatter_jobs[A-Za-z-]*\\.cmake"
    "lib/python3/dist-packages/scatterjobs/[A-Za-z_0-9.-]+")
list(JOIN allowed "|" allowed)
foreach(file IN LISTS installed)
  if(NOT file MATCHES "^(${allowed})$")
    message(FATAL_ERROR "installed but not part of the package: ${file}")
  endif()
endforeach()

# A fresh build of the example, as a tool's own build would find the package.
set(build ${WORK_DIR}/build)
run("configuring examples/tool" ${CMAKE_COMMAND} -S "${example}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_PREFIX_PATH=${prefix}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
file(STRINGS ${build}/CMakeCache.txt found REGEX "^scatter_jobs_DIR:")
if(NOT found STREQUAL "scatter_jobs_DIR:PATH=${prefix}/${LIBDIR}/cmake/scatter_jobs")
  message(FATAL_ERROR "examples/tool found another scatter_jobs package: ${found}")
endif()
run("building examples/tool" ${CMAKE_COMMAND} --build "${build}")

run("running examples/tool" ${build}/scatter-tool)
message("${run_output}")
if(NOT run_output MATCHES "([0-9]+) instance matrices")
  message(FATAL_ERROR "examples/tool printed no count of instance matrices")
endif()
if(NOT CMAKE_MATCH_1 GREATER 0)
  message(FATAL_ERROR "examples/tool made no instance matrices")
endif()
# The README quotes the line the tool prints.
string(STRIP "${run_output}" printed)
string(FIND "${readme}" "scatter-tool   # ${printed}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md quotes another output of examples/tool than \"${printed}\"")
endif()
