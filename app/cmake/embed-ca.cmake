# cmake -DOUT=<file.cpp> -DROOTS=<pem> [-DEXTRA=<pem>] -P embed-ca.cmake
# Writes the trusted roots into a C++ source as `wendro_ca_pem` / `wendro_ca_pem_size`.
set(hex "")
foreach(pem IN ITEMS "${ROOTS}" "${EXTRA}")
  if(pem STREQUAL "")
    continue()
  endif()
  if(NOT EXISTS "${pem}")
    message(FATAL_ERROR "certificate file not found: ${pem}")
  endif()
  file(READ "${pem}" bytes HEX)
  string(APPEND hex "${bytes}0a")  # a line break keeps the files' blocks apart
endforeach()
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
file(WRITE "${OUT}.tmp" "// Generated from ${ROOTS} ${EXTRA}\n#include <cstddef>\n"
  "extern const char wendro_ca_pem[] = {\n${hex}0};\n"
  "extern const size_t wendro_ca_pem_size = ${size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
