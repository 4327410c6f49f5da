# celdump.exe on the 66 samples against the Linux build's celdump: the
# sample data files made by both builds' make_samples are the same bytes,
# and every picture celdump.exe writes is byte for byte the Linux one. The
# one difference allowed is the name of a picture numbered 1000 or more,
# which takes four digits on Windows ("portr1000.bmp" for "portr:00.bmp").
#   cmake -DEMULATOR=a|b|c -DLINUX_BUILD=dir -DWINDOWS_BUILD=dir -DWORK=dir -P samples.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/kind_table.cmake)
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/linux ${WORK}/windows)

execute_process(COMMAND ${LINUX_BUILD}/make_samples ${WORK}/linux RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Linux make_samples failed")
endif()
execute_process(COMMAND ${emulator} ${WINDOWS_BUILD}/make_samples.exe . WORKING_DIRECTORY ${WORK}/windows
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_samples.exe failed")
endif()

set(failures "")
foreach(name IN LISTS CEL_KIND_NAMES)
  file(SHA256 ${WORK}/linux/${name}.CVT a)
  file(SHA256 ${WORK}/windows/${name}.CVT b)
  if(NOT a STREQUAL b)
    string(APPEND failures "${name}.CVT: the two builders made different files\n")
  endif()
  execute_process(COMMAND ${LINUX_BUILD}/celdump ${name} WORKING_DIRECTORY ${WORK}/linux
                  OUTPUT_VARIABLE linux_out RESULT_VARIABLE linux_rc)
  execute_process(COMMAND ${emulator} ${WINDOWS_BUILD}/celdump.exe ${name} WORKING_DIRECTORY ${WORK}/windows
                  OUTPUT_VARIABLE windows_out RESULT_VARIABLE windows_rc)
  if(NOT linux_rc STREQUAL windows_rc OR NOT linux_out STREQUAL windows_out)
    string(APPEND failures "${name}: celdump.exe said \"${windows_out}\" (${windows_rc}), "
                           "the Linux build \"${linux_out}\" (${linux_rc})\n")
  endif()
endforeach()

file(GLOB linux_pictures RELATIVE ${WORK}/linux ${WORK}/linux/*.bmp)
file(GLOB windows_pictures RELATIVE ${WORK}/windows ${WORK}/windows/*.bmp)
list(LENGTH linux_pictures count)
list(LENGTH windows_pictures windows_count)
if(count EQUAL 0 OR NOT count EQUAL windows_count)
  string(APPEND failures "${windows_count} pictures from celdump.exe, ${count} from the Linux build\n")
endif()
set(renamed 0)
foreach(picture IN LISTS linux_pictures)
  set(expected ${picture})
  if(NOT EXISTS ${WORK}/windows/${picture} AND picture MATCHES "^(.....)([^0-9])([0-9][0-9])\\.bmp$")
    # A number past 999, its first digit gone past '9' on Linux: four
    # digits on Windows (the character's code less 48 is its hundreds).
    set(prefix ${CMAKE_MATCH_1})
    set(first ${CMAKE_MATCH_2})
    set(rest ${CMAKE_MATCH_3})
    foreach(code RANGE 58 126)
      string(ASCII ${code} ch)
      if(ch STREQUAL first)
        math(EXPR hundreds "${code} - 48")
      endif()
    endforeach()
    set(expected "${prefix}${hundreds}${rest}.bmp")
    math(EXPR renamed "${renamed} + 1")
  endif()
  if(NOT EXISTS ${WORK}/windows/${expected})
    string(APPEND failures "${expected}: not made by celdump.exe (${picture} on Linux)\n")
    continue()
  endif()
  file(SHA256 ${WORK}/linux/${picture} a)
  file(SHA256 ${WORK}/windows/${expected} b)
  if(NOT a STREQUAL b)
    string(APPEND failures "${expected}: differs from the Linux build's ${picture}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${count} pictures of the 66 samples the same as the Linux build's (${renamed} with four-digit numbers)")
file(REMOVE_RECURSE ${WORK})
