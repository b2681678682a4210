// What a boot produces, whichever engine ran it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Board.h"
#include "Foundation.h"
#include "Pi.h"
#include "Platform.h"
#include "Trace.h"

namespace sim {

struct FinalState {
  uint32_t status = 0;  // returned by _ModuleEntryPoint, as 32 bits
  std::vector<InstalledPpi> ppis;
  std::vector<uint8_t> hobList;
  uint8_t cmos54 = 0;
  uint64_t msr610 = 0;
  bool interruptsEnabled = false;
  RegisterSnapshot before;
  RegisterSnapshot after;
  bool operator==(const FinalState &o) const;
  bool operator!=(const FinalState &o) const { return !(*this == o); }
};

enum class Outcome : uint8_t { Returned, Hang, Fault, AccessLimit };

struct BootResult {
  Outcome outcome = Outcome::Returned;
  std::string error;  // for Hang/Fault: what and where
  Trace trace;
  FinalState state;
  // Image engine only.
  uint64_t instructions = 0;
  uint32_t peakStack = 0;
};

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

// Collects the final state from the models after a boot (`before` is moved in).
FinalState CollectFinalState(uint32_t status, const Platform &platform,
                             const Foundation &foundation, RegisterSnapshot before);

}  // namespace sim
