// The colour decision on a real terminal (a pseudo-terminal), by mode and
// environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tools/views/Terminal.h"

namespace {

// Sets or removes an environment variable for one scope.
class Environment {
 public:
  // The object keeps the caller's `name` pointer, so the name must outlive it; the literals used
  // below do.
  Environment(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) {
      // Copied into a string because the setenv below may invalidate what getenv returned.
      old_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char *name_;
  // Empty optional means the variable was unset, which the destructor restores by removing it. A
  // variable set to "" is a different state and is put back as "".
  std::optional<std::string> old_;
};

struct ColourCase {
  const char *what;
  views::ColourMode mode;
  const char *noColour;  // nullptr: unset
  const char *term;
  bool onTerminal;
  bool onPipe;
};

const ColourCase ColourCases[] = {
    {"auto", views::ColourMode::Auto, nullptr, "xterm", true, false},
    {"NO_COLOR set", views::ColourMode::Auto, "1", "xterm", false, false},
    {"NO_COLOR empty does not count", views::ColourMode::Auto, "", "xterm", true, false},
    {"TERM=dumb", views::ColourMode::Auto, nullptr, "dumb", false, false},
    {"no TERM", views::ColourMode::Auto, nullptr, nullptr, true, false},
    {"always wins over NO_COLOR", views::ColourMode::Always, "1", "dumb", true, true},
    {"never", views::ColourMode::Never, nullptr, "xterm", false, false},
};

TEST(Colour, ByModeEnvironmentAndTerminal) {
  // The far end can be opened only after grantpt and unlockpt. O_NOCTTY keeps either end from
  // becoming the test process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  for (const ColourCase &c : ColourCases) {
    // Both guards end with the iteration, so each row starts from the environment the test was run
    // in.
    Environment noColour("NO_COLOR", c.noColour);
    Environment term("TERM", c.term);
    EXPECT_EQ(views::UseColour(terminal, c.mode), c.onTerminal) << c.what;
    EXPECT_EQ(views::UseColour(pipeEnds[1], c.mode), c.onPipe) << c.what;
    // -1 is no open descriptor and must decide as the pipe does: of these rows, colour comes out
    // only for Always.
    EXPECT_EQ(views::UseColour(-1, c.mode), c.onPipe) << c.what << " (a file)";
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(terminal);
  ::close(master);
}

TEST(Colour, ModesByName) {
  views::ColourMode mode = views::ColourMode::Never;
  EXPECT_TRUE(views::ParseColourMode("always", &mode));
  EXPECT_EQ(mode, views::ColourMode::Always);
  EXPECT_TRUE(views::ParseColourMode("auto", &mode));
  EXPECT_EQ(mode, views::ColourMode::Auto);
  // A rejected name must leave `mode` alone, so the Auto parsed just before is still there.
  EXPECT_FALSE(views::ParseColourMode("yes", &mode));
  EXPECT_EQ(mode, views::ColourMode::Auto);
}

}  // namespace
