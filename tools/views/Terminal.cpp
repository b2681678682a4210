// Whether output gets colour.
#include "tools/views/Terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace views {

bool ParseColourMode(const std::string &text, ColourMode *mode) {
  if (text == "auto") {
    *mode = ColourMode::Auto;
  } else if (text == "always") {
    *mode = ColourMode::Always;
  } else if (text == "never") {
    *mode = ColourMode::Never;
  } else {
    // `*mode` keeps its old value here, so a caller may read it only after a true return. The
    // match is exact: "Auto" fails too.
    return false;
  }
  return true;
}

bool UseColour(int fd, ColourMode mode) {
  if (mode != ColourMode::Auto) {
    return mode == ColourMode::Always;
  }
  const char *noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') {
    return false;
  }
  const char *term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) {
    return false;
  }
  // A negative descriptor is turned down before isatty is asked, so auto gives it no colour.
  return fd >= 0 && isatty(fd) != 0;
}

}  // namespace views
