# Every test's name, as CTest lists it, is the same from one build to the
# next: a parameter shown by its bytes or by an address would change it.
#   cmake -DCTEST=ctest -DDIR=build-folder -P readable_names.cmake
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${DIR} OUTPUT_VARIABLE listing RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "ctest -N failed")
endif()
string(REGEX MATCHALL "[^\n]*(-byte object|GetParam\\(\\) = 0x)[^\n]*" unreadable "${listing}")
if(unreadable)
  list(JOIN unreadable "\n" lines)
  message(FATAL_ERROR "test names that show a parameter's bytes or address (give it a PrintTo):\n${lines}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+:" tests "${listing}")
list(LENGTH tests count)
message(STATUS "${count} test names, all readable")
