# Run as a script at build time: writes OUTPUT, an .ico holding the PNG INPUT as its one image,
# byte for byte. A 256 x 256 image is written with width and height 0, as the format spells 256.
file(READ "${INPUT}" signature LIMIT 24 HEX)
if(NOT signature MATCHES "^89504e470d0a1a0a........49484452")
  message(FATAL_ERROR "${INPUT} is not a PNG file")
endif()
string(SUBSTRING "${signature}" 32 8 width)
string(SUBSTRING "${signature}" 40 8 height)
if(NOT width STREQUAL "00000100" OR NOT height STREQUAL "00000100")
  message(FATAL_ERROR "${INPUT} is not 256 x 256 pixels")
endif()
file(SIZE "${INPUT}" size)

# The header holds zero bytes, which CMake's text cannot: printf writes it from octal escapes.
function(little_endian_32 value out)
  set(escapes "")
  foreach(i RANGE 3)
    math(EXPR byte "(${value} >> (8 * ${i})) & 255" OUTPUT_FORMAT DECIMAL)
    math(EXPR d2 "${byte} / 64")
    math(EXPR d1 "(${byte} / 8) % 8")
    math(EXPR d0 "${byte} % 8")
    string(APPEND escapes "\\${d2}${d1}${d0}")
  endforeach()
  set(${out} "${escapes}" PARENT_SCOPE)
endfunction()
little_endian_32(${size} size_bytes)
# ICONDIR: reserved, type 1 (icon), one image. ICONDIRENTRY: width, height, no palette, reserved,
# one plane, 32 bits per pixel, the image's size, and its offset (22, right after this header).
set(header "\\000\\000\\001\\000\\001\\000\\000\\000\\000\\000\\001\\000\\040\\000${size_bytes}\\026\\000\\000\\000")
execute_process(COMMAND printf "${header}" OUTPUT_FILE "${OUTPUT}.header" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write the icon's header: ${failed}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${OUTPUT}.header" "${INPUT}" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE failed)
file(REMOVE "${OUTPUT}.header")
if(failed)
  message(FATAL_ERROR "could not write ${OUTPUT}: ${failed}")
endif()
