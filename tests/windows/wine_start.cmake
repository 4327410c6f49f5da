# Makes the Wine prefix of the build tree when it is new, and starts its
# Wine server and the Windows system programs of the prefix for the tests
# that follow. Both go on in a session of their own: in the session of a
# test they would be ended with it, and then every later program would
# start them again (seconds a run) or wait half a minute for the ones
# ended. The server stays until 30 s after its last program has ended.
#   cmake "-DENV=WINEPREFIX=dir|WINEDEBUG=-all" -DWINE=wine64 -DSERVER=wineserver -P wine_start.cmake
string(REPLACE "|" ";" env "${ENV}")
string(REGEX MATCH "WINEPREFIX=[^;]*" prefix "${env}")
string(REPLACE "WINEPREFIX=" "" prefix "${prefix}")
# Neither may hold this script's output open, or the script would wait.
# (A server already running stays as it is.)
execute_process(COMMAND setsid ${CMAKE_COMMAND} -E env ${env} ${SERVER} -p30
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(EXISTS ${prefix}/system.reg)
  set(first cmd /c exit)  # any program starts the system programs
else()
  set(first wineboot --init)
endif()
execute_process(COMMAND setsid -w ${CMAKE_COMMAND} -E env ${env} ${WINE} ${first} RESULT_VARIABLE rc
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Wine does not start (${rc}) in ${prefix}")
endif()
