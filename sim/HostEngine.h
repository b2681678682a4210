// The host engine: the module linked natively against the simulated platform
// and foundation, for whole boots and for unit tests that call module
// functions one at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Pi.h"
#include "sim/Board.h"
#include "sim/BootResult.h"
#include "sim/Foundation.h"
#include "sim/Platform.h"
#include "sim/Trace.h"

namespace sim {

struct HostOptions {
  uint64_t accessLimit = 10'000'000;  // a boot that makes more accesses is stopped
};

// Runs the module natively against the simulated platform and foundation.
BootResult RunHost(const Board &board, const HostOptions &options = {});

// Binds a fresh platform and foundation, built from `board`, to the calling
// thread, so module functions can be called one at a time (unit tests). The
// native services table and the services pointer below the IDT are set up as
// for a boot; nothing of the module runs until the test calls it.
class HostSession {
 public:
  explicit HostSession(const Board &board);
  ~HostSession();
  HostSession(const HostSession &) = delete;
  HostSession &operator=(const HostSession &) = delete;

  Platform &platform();
  Foundation &foundation();
  Trace &trace();
  const sip::EFI_PEI_SERVICES **services();  // the services pointer handed to the entry point
  // Host pointer for a guest arena address (HOBs, the configuration record).
  uint8_t *hostPointer(uint32_t guestAddress);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
