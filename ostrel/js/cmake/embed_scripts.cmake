# Writes a C++ source that holds each page script as a byte array and defines
# ostrel::<name>_script() returning it.
#   -DSOURCE_DIR=<folder of the .js files>  -DOUTPUT=<the .cpp to write>
#   -DNAMES=<name,name,...>  (each <name>.js)

set(out "// Generated from the page scripts in ${SOURCE_DIR}; do not edit.\n")
string(APPEND out "#include \"ostrel/page_scripts.hpp\"\n\n#include <cstddef>\n\n")
string(APPEND out "namespace ostrel {\nnamespace {\n\n")
set(functions "")
string(REPLACE "," ";" names "${NAMES}")
foreach(name IN LISTS names)
  set(file "${SOURCE_DIR}/${name}.js")
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){20})" "\\1\n" bytes "${bytes}")
  # A final 0 keeps the array non-empty; it is not part of the text.
  string(APPEND out "const unsigned char k_${name}[] = {\n${bytes}0x00};\n\n")
  string(APPEND functions "std::string_view ${name}_script() {\n"
         "  return {reinterpret_cast<const char*>(k_${name}), sizeof(k_${name}) - 1};\n}\n\n")
endforeach()
string(APPEND out "}  // namespace\n\n${functions}}  // namespace ostrel\n")
file(WRITE "${OUTPUT}" "${out}")
