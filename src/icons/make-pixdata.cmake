# Turns one SVG icon into a C++ header holding its GdkPixdata, run at build time
# by CMakeLists.txt beside this file:
#   cmake -DRSVG_CONVERT=... -DCSOURCE=... -DSVG=in.svg -DPNG=out.png
#         -DSIZE=32 -DNAME=pixdata_resize -DOUT=out.h -P make-pixdata.cmake

foreach(var RSVG_CONVERT CSOURCE SVG PNG SIZE NAME OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-pixdata.cmake: ${var} not set")
  endif()
endforeach()

# rsvg-convert always writes 8-bit RGBA, so the pixdata gets an alpha channel.
execute_process(
  COMMAND "${RSVG_CONVERT}" --format=png --width=${SIZE} --height=${SIZE}
          --output=${PNG} ${SVG}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "rsvg-convert failed on ${SVG}: ${rc}")
endif()

# --extern drops "static", so the struct itself is the object declared in
# icons.hpp: no copy, and nothing left to run at static-init time.
execute_process(
  COMMAND "${CSOURCE}" --struct --rle --extern --name=${NAME} ${PNG}
  OUTPUT_VARIABLE src
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gdk-pixbuf-csource failed on ${PNG}: ${rc}")
endif()
if(NOT src MATCHES "RGBA C-Source")
  message(FATAL_ERROR "${PNG} did not come out as RGBA")
endif()

# The pixel data is a bare string literal, which C takes for a guint8 * but
# C++ does not: add the cast.
set(marker "/* pixel_data: */")
string(FIND "${src}" "${marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "unexpected gdk-pixbuf-csource output for ${PNG}")
endif()
string(REPLACE "${marker}" "${marker} (guint8 *)" src "${src}")

get_filename_component(svg_name "${SVG}" NAME)
set(text "// Generated from ${svg_name} at ${SIZE}x${SIZE}; do not edit.\n${src}")
file(WRITE "${OUT}" "${text}")
