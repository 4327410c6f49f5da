# Makes the Wine prefix of the build tree when it is new, and starts its
# Wine server and the Windows system programs of the prefix for the tests
# that follow. Both go on in a session of their own: in the session of a
# test they would be ended with it. A server that a program starts itself
# ends with the last program, and then every later program starts a new
# one and the system programs again (seconds a run, where a run with them
# in place takes a tenth of a second); so the server here stays for 10
# minutes after its last program has ended (the tests that follow wait
# for the Linux build, which may take minutes), and wine_stop.cmake ends
# it after the last test.
#   cmake "-DENV=WINEPREFIX=dir|WINEDEBUG=-all" -DWINE=wine64 -DSERVER=wineserver -P wine_start.cmake
string(REPLACE "|" ";" env "${ENV}")
string(REGEX MATCH "WINEPREFIX=[^;]*" prefix "${env}")
string(REPLACE "WINEPREFIX=" "" prefix "${prefix}")
# A new prefix is made first, by a server of its own: making it ends with
# that server restarted, which would end the one started below.
if(NOT EXISTS ${prefix}/system.reg)
  execute_process(COMMAND setsid -w ${CMAKE_COMMAND} -E env ${env} ${WINE} wineboot --init RESULT_VARIABLE rc
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Wine cannot make its prefix (${rc}) in ${prefix}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${SERVER} -w)
endif()
# Neither may hold this script's output open, or the script would wait.
# (A server already running stays as it is.)
execute_process(COMMAND setsid ${CMAKE_COMMAND} -E env ${env} ${SERVER} -p600
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
# Any program starts the system programs.
execute_process(COMMAND setsid -w ${CMAKE_COMMAND} -E env ${env} ${WINE} cmd /c exit RESULT_VARIABLE rc
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Wine does not start (${rc}) in ${prefix}")
endif()
