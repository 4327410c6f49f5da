# Writes a C++ source that holds the bytes of files, for assets a program
# carries inside itself. Run as a script:
#   cmake -DOUTPUT=file.cpp -DNAMESPACE=kit::web -DFILES="a;b" -P embed_files.cmake
#          -DHEADER=kit/export/web_assets.hpp
# The source defines `assets[]` (name: the file's name without its folder,
# bytes: its content) and `asset_count` in the namespace, as HEADER declares.
set(body "// Made by cmake/embed_files.cmake from the files it names; do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n")
set(index 0)
set(table "")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
  # One line per 32 bytes keeps the compiler's diagnostics readable.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n  " chars "${chars}")
  string(APPEND body "const char bytes${index}[] = {\n  ${chars}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(bytes${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nextern const Asset assets[] = {\n${table}};\n")
string(APPEND body "extern const std::size_t asset_count = ${index};\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
