# Brings the Linux build that the Windows programs are compared with up to
# date: configured (RelWithDebInfo, as the default preset) when it is new,
# then its programs built.
#   cmake -DSOURCE=dir -DBUILD=dir "-DTARGETS=a;b" -P linux_build.cmake
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot configure the Linux build in ${BUILD}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --parallel --target ${TARGETS} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot build ${TARGETS} in ${BUILD}")
endif()
