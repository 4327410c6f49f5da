# Reads the kind table (src/format/kind_table.def) for the build: the kind
# names in kind-index order and the families' short names, so that the
# sample conversion and the fuzz targets follow the table instead of a copy
# (included by the build and by samples/convert_all.cmake in script mode).
#   CEL_KIND_NAMES     D_PLBARO;D_PLDENU;...
#   CEL_FAMILY_NAMES   portraits;morning;...  (the short names)
#   CEL_FAMILY_ENUMS   Portraits;Morning;...  (the enumerators, same order)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../src/format/kind_table.def _kind_lines REGEX "^CEL_KIND\\(")
set(CEL_KIND_NAMES "")
foreach(line IN LISTS _kind_lines)
  string(REGEX REPLACE "^CEL_KIND\\(([A-Z0-9_]+)\\).*" "\\1" name "${line}")
  list(APPEND CEL_KIND_NAMES ${name})
endforeach()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../src/format/kind_table.def _family_lines REGEX "^CEL_FAMILY\\(")
set(CEL_FAMILY_NAMES "")
set(CEL_FAMILY_ENUMS "")
foreach(line IN LISTS _family_lines)
  string(REGEX REPLACE "^CEL_FAMILY\\(([A-Za-z]+), *([a-z_]+),.*" "\\1;\\2" fields "${line}")
  list(GET fields 0 enumerator)
  list(GET fields 1 short_name)
  list(APPEND CEL_FAMILY_ENUMS ${enumerator})
  list(APPEND CEL_FAMILY_NAMES ${short_name})
endforeach()
