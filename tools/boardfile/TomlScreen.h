// What the board reader checks in a board file's text before the TOML
// parser sees it: what the parser would mishandle rather than refuse.
#pragma once

#include <string>
#include <string_view>

namespace boardfile {

// Board files are ASCII outside comments: characters beyond it are written
// in strings as \uXXXX escapes, and keys are ASCII. The TOML parser's
// classification of non-ASCII characters outside strings is not sound, so
// they are refused; inside comments they are only text and reach the
// parser as spaces. Refused too, each with file, line and column, is text
// the parser takes for something it is not, where it would then fail an
// assertion of its own (in a build with assertions; without them, an
// assumption the optimiser may act on, or a read past its history):
//  - a table header with no name after its brackets ("[" and a line break):
//    the parser takes a key to follow;
//  - a "}" where an array needs a value or its "]" ("i = [}"): the parser
//    takes a value to begin there;
//  - a value that begins like a date (ten characters, underscores not
//    counted, "-" fifth and eighth) and goes on with a blank and one digit
//    that ends there ("1979-05-27 0"): the parser reads on for a time of
//    day past the value's end; so is a date followed by "T" and no digit
//    ("1979-05-27T:"): the parser takes a time of day to begin there;
//  - a value beginning with a digit or a sign that runs on for more than
//    100 characters: the parser steps back over all of it, and it keeps
//    only the last 128 characters it read.
// None of these is TOML, apart from numbers of more than 100 characters
// (which the parser refuses from 127 on). Returns the text the parser is
// given; a BoardError otherwise.
std::string ScreenForTomlReader(std::string_view text, const std::string &fileName);

// The same checks on a value typed alone (as "v = VALUE"): what is wrong
// with it, or an empty string.
std::string ScreenValue(std::string_view value);

}  // namespace boardfile
