# Turns a file into a header with its bytes as a constexpr array, at configure
# time; changing the file re-runs the configuration.
function(tovra_embed_file input output name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
  file(CONFIGURE OUTPUT ${output} CONTENT
"#pragma once
// Generated from ${input} by the build; do not edit.
#include <cstddef>
inline constexpr unsigned char ${name}[] = {
  ${bytes}
};
" @ONLY)
endfunction()
