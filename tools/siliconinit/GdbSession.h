// `boot --gdb [HOST:]PORT`: the image engine's GDB server with the bench's
// monitor commands, bound before the boot starts.
#pragma once

#include <memory>
#include <string>

#include "emu/Observer.h"

namespace cli {

class GdbSession {
 public:
  // Parses and binds `endpoint`; a bad one, a port in use or not allowed is
  // a UsageError. Says on stderr where it waits and how to connect.
  explicit GdbSession(const std::string &endpoint);
  ~GdbSession();
  GdbSession(const GdbSession &) = delete;
  GdbSession &operator=(const GdbSession &) = delete;
  emu::Observer *observer();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace cli
