# Run as a script by tolvan_embed: writes OUTPUT, a C++ file holding INPUT's bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\nnamespace {\nconst unsigned char bytes[${size} + 1] = {${bytes}0};\n}\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(bytes), ${size});\n}\n")
