# Ends the Wine server of the prefix (and its system programs) after the
# last test that uses it.
#   cmake "-DENV=WINEPREFIX=dir|WINEDEBUG=-all" -DSERVER=wineserver -P wine_stop.cmake
string(REPLACE "|" ";" env "${ENV}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${SERVER} -k OUTPUT_QUIET ERROR_QUIET)
