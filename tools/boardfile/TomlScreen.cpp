#include "tools/boardfile/TomlScreen.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "tools/boardfile/BoardFile.h"

namespace boardfile {

namespace {

// A value beginning with a digit or a sign longer than this is refused.
constexpr size_t LongestNumber = 100;

// Text of the board file in a message: control characters as \uXXXX.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

// What the screen refuses, and where.
struct Refusal {
  size_t line, column;
  std::string what;
  std::string where;  // where in the text what it concerns began, for a file
};

class Screen {
 public:
  explicit Screen(std::string_view text) : text_(text), out_(text) {}

  std::string run() {
    for (i_ = 0; i_ < text_.size(); ++i_, ++column_) {
      const char c = text_[i_];
      if (static_cast<unsigned char>(c) > 0x7F) {
        if (in_ == In::Comment) {
          out_[i_] = ' ';
          continue;
        }
        refuse(column_,
               std::string("non-ASCII byte ") +
                   (in_ == In::Code ? "outside a string (keys are ASCII)"
                                    : "in a string (write characters beyond ASCII as \\uXXXX)") +
                   "; board files are ASCII outside comments");
      }
      if (c == '\n') {
        ++line_;
        column_ = 0;
        if (in_ == In::Comment || in_ == In::Basic || in_ == In::Literal) {
          in_ = In::Code;  // a string left open is the parser's to report
        }
        lineStart_ = in_ == In::Code;
        continue;
      }
      const bool first = lineStart_ && !blank(i_);
      if (first) {
        lineStart_ = false;
      }
      switch (in_) {
        case In::Code:
          code(c, first);
          break;
        case In::Basic:
        case In::MultiBasic:
          if (c == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] != '\n' &&
              static_cast<unsigned char>(text_[i_ + 1]) <= 0x7F) {
            ++i_;  // an escaped character, a quote among them
            ++column_;
          } else if (in_ == In::Basic ? c == '"' : starts("\"\"\"")) {
            if (in_ == In::MultiBasic) {
              skipToClosing('"');
            }
            in_ = In::Code;
          }
          break;
        case In::Literal:
          if (c == '\'') {
            in_ = In::Code;
          }
          break;
        case In::MultiLiteral:
          if (starts("'''")) {
            skipToClosing('\'');
            in_ = In::Code;
          }
          break;
        case In::Comment:
          break;
      }
    }
    return out_;
  }

 private:
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
  // A bracket or brace open, with where it opened and whether it belongs
  // to a table header.
  struct Open {
    char c;
    size_t line, column;
    bool header;
  };

  void code(char c, bool first) {
    if (c == ' ' || c == '\t' || c == '\r') {
      return;
    }
    if (valuePosition()) {
      value(c);
    }
    if (c != '#') {
      last_ = c;
    }
    if (c == '[' || c == '{') {
      const bool header =
          c == '[' && ((first && open_.empty()) || (!open_.empty() && open_.back().header));
      if (header && open_.empty()) {
        checkHeader();
      }
      open_.push_back({c, line_, column_, header});
    } else if ((c == ']' || c == '}') && !open_.empty()) {
      if (c == '}' && open_.back().c == '[') {
        std::ostringstream where;
        where << " (the '[' at " << open_.back().line << ':' << open_.back().column << ')';
        refuse(column_, "'}' where an array needs a value or ']'", where.str());
      }
      open_.pop_back();
    }
    if (c == '#') {
      in_ = In::Comment;
    } else if (starts("\"\"\"")) {
      in_ = In::MultiBasic;
      i_ += 2;
      column_ += 2;
    } else if (starts("'''")) {
      in_ = In::MultiLiteral;
      i_ += 2;
      column_ += 2;
    } else if (c == '"') {
      in_ = In::Basic;
    } else if (c == '\'') {
      in_ = In::Literal;
    }
  }

  // Whether a value begins at the current character: after "=", or in an
  // array after its "[" or a comma (line breaks and comments between).
  bool valuePosition() const {
    return last_ == '=' || (!open_.empty() && open_.back().c == '[' && !open_.back().header &&
                            (last_ == '[' || last_ == ','));
  }

  // The checks on a value beginning with c, a digit or a sign.
  void value(char c) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-') {
      return;
    }
    size_t end = i_;
    std::string counted;  // the value's characters, underscores not counted
    while (!ends(end) && end - i_ <= LongestNumber) {
      if (text_[end] != '_' && counted.size() <= 10) {
        counted += text_[end];
      }
      ++end;
    }
    if (end - i_ > LongestNumber) {
      refuse(column_, "a value of more than " + std::to_string(LongestNumber) +
                          " characters outside a string, beginning '" +
                          Shown(text_.substr(i_, 16)) + "'");
    }
    if (counted.size() == 10 && counted[4] == '-' && counted[7] == '-' && end + 1 < text_.size() &&
        text_[end] == ' ' && std::isdigit(static_cast<unsigned char>(text_[end + 1])) &&
        ends(end + 2)) {
      refuse(column_, "'" + Shown(text_.substr(i_, end + 2 - i_)) +
                          "' is no value (a date's time of day is written HH:MM:SS)");
    }
    // A date, then "T" and no digit: the parser takes a time of day to follow.
    const auto digit = [&](size_t at) {
      return at < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at]));
    };
    bool date = true;
    for (size_t k = 0; k < 10 && date; ++k) {
      date = k == 4 || k == 7 ? i_ + k < text_.size() && text_[i_ + k] == '-' : digit(i_ + k);
    }
    if (date && i_ + 11 < text_.size() && (text_[i_ + 10] == 'T' || text_[i_ + 10] == 't') &&
        !digit(i_ + 11)) {
      refuse(column_, "'" + Shown(text_.substr(i_, 12)) +
                          "' is no value (a date's time of day is written HH:MM:SS)");
    }
  }

  // The header opened here: the first character after "[" (or a contiguous
  // "[[") and the blanks that follow must begin a key, or close the header
  // (which the parser refuses in its own words).
  void checkHeader() const {
    size_t at = i_ + 1;
    while (blank(at)) {
      ++at;
    }
    if (at == i_ + 1 && at < text_.size() && text_[at] == '[') {
      ++at;
      while (blank(at)) {
        ++at;
      }
    }
    if (at >= text_.size()) {
      return;  // the end of the text after "[" is the parser's to report
    }
    const char k = text_[at];
    if (!std::isalnum(static_cast<unsigned char>(k)) && k != '_' && k != '-' && k != '"' &&
        k != '\'' && k != ']') {
      refuse(column_ + (at - i_), "a table header needs a name after '['");
    }
  }

  // What ends a value for the parser: blanks, line breaks, brackets, commas, comments.
  bool ends(size_t at) const {
    return at >= text_.size() ||
           (text_[at] != '\0' && std::strchr(" \t\n\r\v\f]},#", text_[at]) != nullptr);
  }
  bool blank(size_t at) const {
    return at < text_.size() && (text_[at] == ' ' || text_[at] == '\t');
  }
  bool starts(const char *three) const { return text_.substr(i_, 3) == three; }

  // A multi-line string ends at the last of up to five quotes in a row (the
  // first one or two are its own); moves to that last one.
  void skipToClosing(char quote) {
    size_t last = i_ + 2;
    while (last + 1 < text_.size() && last < i_ + 4 && text_[last + 1] == quote) {
      ++last;
    }
    column_ += last - i_;
    i_ = last;
  }

  [[noreturn]] void refuse(size_t column, const std::string &what,
                           const std::string &where = "") const {
    throw Refusal{line_, column, what, where};
  }

  std::string_view text_;
  std::string out_;
  size_t i_ = 0;
  size_t line_ = 1;
  size_t column_ = 1;
  In in_ = In::Code;
  bool lineStart_ = true;
  char last_ = '\n';  // the last character of code that is not blank
  std::vector<Open> open_;
};

}  // namespace

std::string ScreenForTomlReader(std::string_view text, const std::string &fileName) {
  try {
    return Screen(text).run();
  } catch (const Refusal &r) {
    std::ostringstream message;
    message << fileName << ':' << r.line << ':' << r.column << ": syntax: " << r.what << r.where;
    throw BoardError(message.str());
  }
}

std::string ScreenValue(std::string_view value) {
  try {
    Screen("v = " + std::string(value)).run();
  } catch (const Refusal &r) {
    return r.what;
  }
  return "";
}

}  // namespace boardfile
