# celkit.exe against the Linux build's celkit, on the 66 samples:
# - `export --json --sheet --html` under Wine and on Linux; the Linux
#   build's `celkit compare` finds no difference between the two exports
#   (pictures decoded to the same indices and palettes, the same manifest
#   facts);
# - celkit.exe `import` of its own unchanged export gives every data file
#   back byte for byte;
# - Windows file cases: a folder at an input name, a link at an output
#   name (left as it was pointing) and a read-only picture in the way.
#   (A folder named outside ASCII is not among them: Wine 8 gives the
#   programs their arguments in its ANSI code page, not the UTF-8 one the
#   manifest asks for.)
#   cmake -DEMULATOR=a|b|c -DLINUX_BUILD=dir -DWINDOWS_BUILD=dir -DWORK=dir -P celkit.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/kind_table.cmake)
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in)
set(failures "")

function(run_windows out_var)
  execute_process(COMMAND ${emulator} ${WINDOWS_BUILD}/celkit.exe ${ARGN} WORKING_DIRECTORY ${WORK}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${out_var} "${rc}|${out}${err}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${LINUX_BUILD}/make_samples ${WORK}/in RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Linux make_samples failed")
endif()

# The export on both systems, and the comparison.
run_windows(got export --json --sheet --html in -o windows)
if(NOT got MATCHES "^0\\|")
  string(APPEND failures "celkit.exe export failed: ${got}\n")
endif()
execute_process(COMMAND ${LINUX_BUILD}/celkit export --json --sheet --html in -o linux WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  string(APPEND failures "the Linux export failed\n")
endif()
execute_process(COMMAND ${LINUX_BUILD}/celkit compare linux windows WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" MATCHES "no difference in 66 inputs")
  string(APPEND failures "the exports differ (${rc}):\n${out}${err}\n")
endif()

# The unchanged round trip.
file(MAKE_DIRECTORY ${WORK}/back)
set(round_trips 0)
foreach(name IN LISTS CEL_KIND_NAMES)
  string(TOLOWER ${name} folder)
  run_windows(got import windows/${folder} --data in/${name}.CVT -o back/${name}.CVT)
  if(NOT got MATCHES "^0\\|")
    string(APPEND failures "celkit.exe import ${folder} failed: ${got}\n")
    continue()
  endif()
  file(SHA256 ${WORK}/in/${name}.CVT a)
  file(SHA256 ${WORK}/back/${name}.CVT b)
  if(NOT a STREQUAL b)
    string(APPEND failures "${name}.CVT: the unchanged import is not the same file\n")
  endif()
  math(EXPR round_trips "${round_trips} + 1")
endforeach()

# A folder at an input name.
file(MAKE_DIRECTORY ${WORK}/cases/D_ENDBAR.CVT)
run_windows(got export cases/D_ENDBAR.CVT -o cases/out)
if(got MATCHES "^0\\|")
  string(APPEND failures "a folder at an input name was taken: ${got}\n")
endif()

# A link at an output name: replaced by the picture, its target untouched.
file(MAKE_DIRECTORY ${WORK}/cases/linked)
file(COPY ${WORK}/in/D_ENDBAR.CVT DESTINATION ${WORK}/cases/linked)
file(WRITE ${WORK}/cases/target.txt "left alone")
run_windows(got export cases/linked/D_ENDBAR.CVT -o cases/linked/out)
file(GLOB pictures RELATIVE ${WORK}/cases/linked/out/d_endbar ${WORK}/cases/linked/out/d_endbar/*.png)
list(GET pictures 0 picture)
file(REMOVE ${WORK}/cases/linked/out/d_endbar/${picture})
file(CREATE_LINK ${WORK}/cases/target.txt ${WORK}/cases/linked/out/d_endbar/${picture} SYMBOLIC)
run_windows(got export cases/linked/D_ENDBAR.CVT -o cases/linked/out)
file(READ ${WORK}/cases/target.txt target)
if(NOT target STREQUAL "left alone")
  string(APPEND failures "a link at an output name was written through (${got})\n")
endif()

# A read-only picture in the way: the export fails or replaces it whole;
# either way no temporary stays.
file(CHMOD ${WORK}/cases/linked/out/d_endbar/${picture} PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
run_windows(got export cases/linked/D_ENDBAR.CVT -o cases/linked/out)
file(GLOB_RECURSE left ${WORK}/cases/linked/out/.celkit-*)
if(left)
  string(APPEND failures "temporaries left beside a read-only picture: ${left}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "celkit.exe: the export of the 66 samples the same as Linux's, ${round_trips} unchanged imports the same files")
file(REMOVE_RECURSE ${WORK})
