# Converts every sample data file in DIR with CELDUMP, one run per kind name
# of the kind table, and fails if any run fails. Used by the convert-samples
# build target.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/kind_table.cmake)
set(failed 0)
foreach(name IN LISTS CEL_KIND_NAMES)
  execute_process(COMMAND ${CELDUMP} ${name} WORKING_DIRECTORY ${DIR}
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  string(STRIP "${out}" out)
  message("${out}")
  if(NOT rc EQUAL 0)
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
file(GLOB pictures ${DIR}/*.bmp)
list(LENGTH pictures count)
message("${count} pictures written in ${DIR}")
if(failed GREATER 0)
  list(LENGTH CEL_KIND_NAMES kinds)
  message(FATAL_ERROR "${failed} of the ${kinds} conversions failed")
endif()
