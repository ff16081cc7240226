# `cmake --install`: what a tool needs to run jobs, and nothing else (no tests, benchmarks,
# scatter-bake or GoogleTest; scatter-bake runs from the build tree, where it finds the library):
#   lib/ (bin/ on Windows)       lib_burst_generated.so / .dll
#   include/scatter/             the record headers and export_table.inc
#   include/scatter_host/, lib/  the host's headers and its static library
#   lib/cmake/scatter_jobs/      the package: find_package(scatter_jobs) gives the targets
#                                scatter::host (with scatter::host_options, Threads and dl) and
#                                scatter::burst_generated, and SCATTER_JOBS_LIBRARY, the path
#                                of the installed library for Library::load
# Included after the host and enable_testing(): the last part registers the test that installs
# this build and builds examples/tool against it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SCATTER_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/scatter_jobs)

set_target_properties(scatter_host_options PROPERTIES EXPORT_NAME host_options)
install(TARGETS burst_generated scatter_host scatter_host_options EXPORT scatter_jobs_targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scatter
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/scatter_host
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT scatter_jobs_targets NAMESPACE scatter:: FILE scatter_jobsTargets.cmake
        DESTINATION ${SCATTER_INSTALL_CMAKEDIR})

# The library's place under the prefix, for the package's SCATTER_JOBS_LIBRARY.
if(WIN32)
  set(SCATTER_INSTALL_LIBRARY_FILE ${CMAKE_INSTALL_BINDIR}/lib_burst_generated.dll)
else()
  set(SCATTER_INSTALL_LIBRARY_FILE ${CMAKE_INSTALL_LIBDIR}/lib_burst_generated.so)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/scatter_jobsConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/scatter_jobsConfig.cmake
                              INSTALL_DESTINATION ${SCATTER_INSTALL_CMAKEDIR}
                              PATH_VARS SCATTER_INSTALL_LIBRARY_FILE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/scatter_jobsConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/scatter_jobsConfig.cmake
              ${CMAKE_BINARY_DIR}/scatter_jobsConfigVersion.cmake
        DESTINATION ${SCATTER_INSTALL_CMAKEDIR})

# The test: install into a fresh prefix, check what is there, build examples/tool with its own
# CMake build against it (same generator and compiler) and run it. Native Linux builds only:
# an instrumented build would hand the tool its sanitizer, which the test is not about.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME install_tool_example
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/install-check
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
                   -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
  set_tests_properties(install_tool_example PROPERTIES TIMEOUT 120)
  if(NOT SCATTER_SANITIZE STREQUAL "")
    set_tests_properties(install_tool_example PROPERTIES DISABLED TRUE)
  endif()
endif()
