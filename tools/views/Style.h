// Terminal styles and column padding shared by the text views.
#pragma once

#include <string>

namespace views {

inline const char *Red(bool colour) {
  return colour ? "\033[1;31m" : "";
}
inline const char *Bold(bool colour) {
  return colour ? "\033[1m" : "";
}
inline const char *Dim(bool colour) {
  return colour ? "\033[2m" : "";
}
inline const char *Reset(bool colour) {
  return colour ? "\033[0m" : "";
}

// `text` padded to `width` columns; columns count code points, not bytes ("µs").
inline std::string Pad(const std::string &text, size_t width) {
  size_t shown = 0;
  for (const char c : text) {
    shown += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

}  // namespace views
