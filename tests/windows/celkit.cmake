# celkit.exe against the Linux build's celkit, on the 66 samples:
# - `export --json --sheet --html` under Wine and on Linux; the Linux
#   build's `celkit compare` finds no difference between the two exports
#   (pictures decoded to the same indices and palettes, the same manifest
#   facts);
# - celkit.exe `import` of its own unchanged export gives every data file
#   back byte for byte;
# - Windows file cases: a folder at an input name, a link at an output
#   name (left as it was pointing), a read-only picture in the way, folders
#   and files named outside ASCII (export, import and celdump.exe), a
#   picture held open by another process (celkit.exe and celdump.exe) and
#   both programs started without standard streams.
#   cmake -DEMULATOR=a|b|c -DLINUX_BUILD=dir -DWINDOWS_BUILD=dir -DCASES=cases.exe -DWORK=dir -P celkit.cmake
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

# Names outside ASCII: a folder of data files, the output folder and the
# imported file, and celdump.exe in such a folder.
set(unicode "données-日本")
file(MAKE_DIRECTORY "${WORK}/${unicode}")
file(COPY ${WORK}/in/D_ENDBAR.CVT DESTINATION "${WORK}/${unicode}")
run_windows(got export --json "${unicode}" -o "sortie-ü")
file(GLOB pictures "${WORK}/sortie-ü/d_endbar/*.png")
list(LENGTH pictures exported)
if(NOT got MATCHES "^0\\|" OR exported EQUAL 0)
  string(APPEND failures "the export of a folder named outside ASCII: ${exported} pictures, ${got}\n")
endif()
run_windows(got import "sortie-ü/d_endbar" --data "${unicode}/D_ENDBAR.CVT" -o "sortie-ü/ré.CVT")
file(SHA256 "${WORK}/${unicode}/D_ENDBAR.CVT" a)
if(EXISTS "${WORK}/sortie-ü/ré.CVT")
  file(SHA256 "${WORK}/sortie-ü/ré.CVT" b)
else()
  set(b none)
endif()
if(NOT got MATCHES "^0\\|" OR NOT a STREQUAL b)
  string(APPEND failures "the import to a file named outside ASCII: ${got}\n")
endif()
execute_process(COMMAND ${emulator} ${WINDOWS_BUILD}/celdump.exe D_ENDBAR WORKING_DIRECTORY "${WORK}/${unicode}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(GLOB bitmaps "${WORK}/${unicode}/*.bmp")
list(LENGTH bitmaps made)
if(NOT rc EQUAL 0 OR NOT made EQUAL exported)
  string(APPEND failures "celdump.exe in a folder named outside ASCII: ${made} pictures (${rc}) ${out}\n")
endif()

# A picture held open by another process, shared for reading only: the
# export of its input fails with the reason, and so does celdump.exe; the
# file keeps what it held and no temporary stays.
set(held ${WORK}/cases/linked/out/d_endbar/edbar001.png)
file(WRITE ${held} "the old picture")
execute_process(COMMAND ${emulator} ${CASES} hold ${held} -- ${WINDOWS_BUILD}/celkit.exe export cases/linked/D_ENDBAR.CVT
                        -o cases/linked/out
                WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${held} kept)
file(GLOB_RECURSE left ${WORK}/cases/linked/out/.celkit-* ${WORK}/cases/linked/out/*/.celkit-*)
if(NOT rc EQUAL 1 OR NOT err MATCHES "cannot write [^\n]*edbar001.png: " OR NOT kept STREQUAL "the old picture" OR left)
  string(APPEND failures "an export onto a picture held open: ${rc} ${err}, it holds \"${kept}\", left: ${left}\n")
endif()
set(held "${WORK}/${unicode}/edbar001.bmp")
file(WRITE ${held} "the old picture")
execute_process(COMMAND ${emulator} ${CASES} hold ${held} -- ${WINDOWS_BUILD}/celdump.exe D_ENDBAR
                WORKING_DIRECTORY "${WORK}/${unicode}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${held} kept)
file(GLOB left "${WORK}/${unicode}/*")
list(LENGTH left entries)
math(EXPR expected "${made} + 1")  # the pictures and the data file
if(rc EQUAL 0 OR NOT out MATCHES "file create error!\\[edbar001.bmp\\]" OR NOT kept STREQUAL "the old picture"
   OR NOT entries EQUAL expected)
  string(APPEND failures "celdump.exe onto a picture held open: ${rc} ${out}, it holds \"${kept}\", ${entries} entries\n")
endif()

# Started without standard input, output and error: both programs work as
# with them (what they write goes nowhere), info's listing included.
execute_process(COMMAND ${emulator} ${CASES} closed -- ${WINDOWS_BUILD}/celkit.exe info in/D_ENDBAR.CVT
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE info_rc)
execute_process(COMMAND ${emulator} ${CASES} closed -- ${WINDOWS_BUILD}/celkit.exe export in/D_ENDBAR.CVT -o closed
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE export_rc)
file(GLOB pictures ${WORK}/closed/d_endbar/*.png)
list(LENGTH pictures closed_pictures)
execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${WORK}/in/D_ENDBAR.CVT ${WORK}/closed)
execute_process(COMMAND ${emulator} ${CASES} closed -- ${WINDOWS_BUILD}/celdump.exe D_ENDBAR
                WORKING_DIRECTORY ${WORK}/closed RESULT_VARIABLE celdump_rc)
file(GLOB bitmaps ${WORK}/closed/*.bmp)
list(LENGTH bitmaps closed_bitmaps)
if(NOT info_rc EQUAL 0 OR NOT export_rc EQUAL 0 OR NOT celdump_rc EQUAL 0 OR closed_pictures EQUAL 0
   OR NOT closed_bitmaps EQUAL closed_pictures)
  string(APPEND failures "without standard streams: info ${info_rc}, export ${export_rc} (${closed_pictures} pictures), "
                         "celdump.exe ${celdump_rc} (${closed_bitmaps} pictures)\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "celkit.exe: the export of the 66 samples the same as Linux's, ${round_trips} unchanged imports the same files")
file(REMOVE_RECURSE ${WORK})
