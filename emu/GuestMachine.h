// The image engine's machine, whichever foundation dispatches the module:
// one Unicorn instance; the simulated platform the module's ports and MMIO
// go to, with its access bound; the stop that ends a run; the observer and
// the processor it sees (Observer.h); the coverage record; the time budget.
// The foundations are the two kinds of it: the simulated one (ImageMachine.h)
// and the real PEI core (PeiCoreEngine.cpp). They differ in what they map,
// how the module is entered and counted, and what becomes of the accesses
// that are not the module's.
#pragma once

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "emu/CodeCoverage.h"
#include "emu/Observer.h"
#include "image/LinkMap.h"
#include "sim/BootResult.h"
#include "sim/Platform.h"
#include "sim/Trace.h"

namespace emu {

// What ended a run.
enum class Stop : uint8_t {
  None,
  Budget,       // the module's instruction budget
  CoreBudget,   // the real core's block budget
  DeadLoop,     // the real core ended its dispatch
  Time,         // the time budget
  AccessLimit,  // the platform's access bound
  Fault,
  Bench,     // the real core returned to the bench's SEC
  Observer,  // the observer ended the boot
  Restart    // emulation is left to come back where the foundation says, translated anew
};

// What the engine does at a marked instruction: one of the module's (a step
// begins there, or the engine serves the instruction itself) or of the
// simulated foundation's services page (a service the module calls).
enum class Action : uint8_t {
  Service,  // value: the slot
  GetVariable,
  NextVariable,
  Special,  // value: the Special
  Step      // value: the step id
};
struct Hook {
  Action action;
  uint32_t value;
};

class GuestMachine {
 public:
  GuestMachine(const GuestMachine &) = delete;
  GuestMachine &operator=(const GuestMachine &) = delete;

  // Boots (`boot` runs one boot) as often as `observer` asks, which observes
  // these boots only (null: one boot, unobserved); `image` is the PE32 file
  // whose bytes run (empty: not known).
  template <typename Boot>
  sim::BootResult bootAsAsked(Observer *observer, const std::string &image, Boot &&boot) {
    observeWith(observer, image);
    sim::BootResult result;
    do {
      result = boot();
    } while (again_);
    observeWith(nullptr, {});
    return result;
  }

 protected:
  GuestMachine();
  virtual ~GuestMachine() { closeEngine(); }
  // Closes the Unicorn instance (the observer's processor first): a
  // foundation's destructor calls it before the memory it mapped goes.
  void closeEngine();

  // The hooks of ports, MMIO and processor exceptions, which serve the
  // module from the platform and leave the rest to the foundation, and the
  // foundation's own write-protection and invalid-access hooks (called with
  // a GuestMachine pointer: Self()).
  void installHardwareHooks(void *writeProtection, void *invalidAccess);
  template <typename M>
  static M &Self(void *self) {
    return static_cast<M &>(*static_cast<GuestMachine *>(self));
  }
  // Whether the port or MMIO access being made is the module's, to the platform.
  virtual bool moduleAccess() const = 0;
  // An access that is not the module's: what it reads, and the write.
  virtual uint32_t otherRead(bool io, uint32_t address, unsigned size) = 0;
  virtual void otherWrite(bool io, uint32_t address, unsigned size, uint32_t value) = 0;
  // Ends the run with Stop::Fault (the first fault is kept) and says why.
  virtual void fault(uint32_t address, const std::string &what) = 0;

  void halt(Stop why) {
    if (stop_ == Stop::None) {
      stop_ = why;
    }
    uc_emu_stop(uc_);
  }
  // After an access to the platform: the run ends at its access bound.
  void afterAccess() {
    if (platform_->overrun()) {
      halt(Stop::AccessLimit);
    }
  }

  // The observer of the boots from now on (null: none), and what the
  // processor it sees is told of the module and memory (describeModule).
  void observeWith(Observer *observer, const std::string &image);
  virtual void describeModule(const std::string &image) = 0;
  // Asks the observer before the instruction at `address`, `position`
  // instructions run: true when it runs now (the observer's pace is taken);
  // false with `*next` saying why not (GuestCpu::before).
  bool ask(uint32_t address, uint64_t position, Observer::Next *next);
  // Asks the observer before the module's instruction at `address`: true
  // when it runs now. Otherwise the observer moved EIP (the run goes on
  // there), ended the boot (Stop::Observer) or changed code (Stop::Restart:
  // emulation is left to come back at resumeAt_, this instruction, and the
  // call is made again).
  bool observe(uint32_t address, uint64_t position);
  // Tells the observer the boot ended after `position` instructions as
  // `result` says: false when it wants the boot again (again_, and
  // `result` is not wanted); a boot it left ends detached.
  bool tellEnd(uint64_t position, sim::BootResult *result);

  // The marks. The instructions the engine serves itself in `size` bytes of
  // the module's code `code` at guest address `at`; where step `id` begins
  // (before the other marks there); the PM-timer waits of the map, the
  // module's RVA 0 at guest address `base`. Then a flat table over [from,
  // from + size) answers for most addresses without the map.
  void markSpecials(uint32_t at, const uint8_t *code, uint32_t size);
  void markStep(uint32_t at, uint32_t id);
  void markWaits(uint32_t base, const img::LinkMap &map);
  void indexMarks(uint32_t from, uint32_t size);
  bool mayBeMarked(uint32_t address) const {
    const uint32_t slot = address - markedFrom_;
    return slot >= marked_.size() || marked_[slot] != 0;
  }
  bool inWait(uint32_t address) const;
  // Does the marks at `address`: a step's start recorded, an instruction the
  // engine serves served (EIP then moves past it: skipTo), the rest left to
  // the foundation (serveCall).
  void act(uint32_t address);
  virtual void skipTo(uint32_t to) = 0;
  virtual void serveCall(const Hook &) {}
  std::unordered_map<uint32_t, std::vector<Hook>> hooks_;

  // The time budget, looked at once every so many blocks; none under an
  // observer, since a boot must end where the same boot ended before.
  void startClock(uint64_t budgetMs) {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  }
  bool pastTimeBudget() {
    return ++blocks_ % BlocksPerClockCheck == 0 && observer_ == nullptr &&
           std::chrono::steady_clock::now() > deadline_;
  }

  uint32_t reg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void setReg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }

  uc_engine *uc_ = nullptr;
  sim::Trace trace_;
  std::unique_ptr<sim::Platform> platform_;
  Stop stop_ = Stop::None;
  std::string error_;
  uint64_t blocks_ = 0;  // blocks run in this boot
  // With ImageOptions::coverage: the module's blocks, by RVA.
  bool coverage_ = false;
  CoverageRecorder recorder_;
  Observer *observer_ = nullptr;
  std::unique_ptr<GuestCpu> cpu_;  // what the observer sees
  bool again_ = false;             // the observer asked for the boot once more
  // The observer's pace: the position it is asked before next, exactly or
  // at the first block start at or past it.
  uint64_t askAt_ = 0;
  bool askExact_ = true;
  uint32_t resumeAt_ = 0;  // Stop::Restart: where emulation comes back

 private:
  static constexpr uint64_t BlocksPerClockCheck = 1024;
  static uint32_t InHook(uc_engine *, uint32_t port, int size, void *self);
  static void OutHook(uc_engine *, uint32_t port, int size, uint32_t value, void *self);
  static uint64_t MmioRead(uc_engine *, uint64_t offset, unsigned size, void *self);
  static void MmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self);
  static void InterruptHook(uc_engine *, uint32_t number, void *self);
  std::chrono::steady_clock::time_point deadline_;
  // One byte per address from markedFrom_: 1 where hooks_ has an entry.
  uint32_t markedFrom_ = 0;
  std::vector<uint8_t> marked_;
  struct Range {
    uint32_t start;
    uint32_t end;
  };
  std::vector<Range> waits_;  // guest addresses
};

}  // namespace emu
