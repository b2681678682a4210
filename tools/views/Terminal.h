// Whether output gets colour: one decision for every view and command.
#pragma once

#include <string>

namespace views {

// --color: auto colours a terminal unless NO_COLOR holds something (an empty
// NO_COLOR does not count, as its convention says) or TERM is dumb; always
// and never decide alone, whatever the environment says.
enum class ColourMode { Auto, Always, Never };

// "auto", "always" or "never"; false for anything else.
bool ParseColourMode(const std::string &text, ColourMode *mode);

// Whether output to `fd` gets colour (-1: a file, which auto leaves plain).
bool UseColour(int fd, ColourMode mode);

}  // namespace views
