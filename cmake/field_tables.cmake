# The field tables of the job records, generated from the record headers at build time by
# scripts/field_tables.py: field_tables.cpp for C++ (its static_asserts check every offset and
# size against the compiler's) and field_tables.json for Python, both in the build tree.
if(TARGET scatter_field_tables)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB SCATTER_RECORD_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/scatter/*.h)
set(SCATTER_FIELD_TABLES_DIR ${CMAKE_BINARY_DIR}/generated CACHE INTERNAL "")
set(SCATTER_FIELD_TABLES_JSON ${SCATTER_FIELD_TABLES_DIR}/field_tables.json CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${SCATTER_FIELD_TABLES_DIR}/field_tables.cpp ${SCATTER_FIELD_TABLES_JSON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SCATTER_FIELD_TABLES_DIR}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/field_tables.py
          ${PROJECT_SOURCE_DIR}/include ${SCATTER_FIELD_TABLES_DIR}/field_tables.cpp
          ${SCATTER_FIELD_TABLES_JSON}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/field_tables.py ${SCATTER_RECORD_HEADERS}
          ${PROJECT_SOURCE_DIR}/include/scatter/export_table.inc
  COMMENT "Field tables of the job records"
  VERBATIM)
add_library(scatter_field_tables STATIC ${SCATTER_FIELD_TABLES_DIR}/field_tables.cpp)
target_include_directories(scatter_field_tables PUBLIC ${PROJECT_SOURCE_DIR}/tools/bake
                                                       ${PROJECT_SOURCE_DIR}/include)
