# Converts every sample data file in DIR with CELDUMP, one run per kind name,
# and fails if any run fails. Used by the convert-samples build target.
set(names
  D_PLBARO D_PLDENU D_PLGOTA D_PLLEVI D_PLPORU D_PLSEDA D_PLWELO D_PLZUNI D_PLOLE D_PLCIPA
  D_PLEVRA D_PLJOBE D_PLUXA D_PLQUMA D_INBARO D_INDENU D_INGOTA D_INLEVI D_INPORU D_INSEDA
  D_INWELO D_INZUNI D_INOLE D_INCIPA D_INEVRA D_INJOBE D_MORNIN D_OPTION D_SELCOM
  D_FINBAR D_FINDEN D_FINGOT D_FINLEV D_FINPOR D_FINSED D_FINWEL D_FINZUN D_FINOLE D_FINCIP D_FINEVR
  Z_BACK01 Z_BACK02 Z_BACK03 Z_BACK04 Z_BACK05 Z_BACK06 Z_BACK07 Z_BACK08 Z_BACK09 Z_BACK10
  Z_BACK11 Z_BACK12 Z_BACK13 Z_BACK14
  D_ENDBAR D_ENDDEN D_ENDGOT D_ENDLEV D_ENDPOR D_ENDSED D_ENDWEL D_ENDZUN D_ENDOLE D_ENDCIP
  D_ENDEVR D_ENDJOB)
set(failed 0)
foreach(name IN LISTS names)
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
  message(FATAL_ERROR "${failed} of the 66 conversions failed")
endif()
