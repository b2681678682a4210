// Following a boot of the image engine instruction by instruction, on either
// foundation: an Observer the engine calls before every instruction it
// counts, on every watched memory access and at the end of the boot, with
// the stopped processor and memory in hand (GuestCpu). The debug server
// (GdbServer.h) is one; anything that wants to see each instruction the
// module executes (its address and how many ran before it) can be another.
//
// Set ImageOptions::observer and the engine counts each instruction it asks
// about (the boot, its trace and its counts are those of a boot without an
// observer; pace() says which it must ask about),
// runs without the time budget (the instruction budget still ends a module
// that never returns: a boot must end where the same boot ended before), and
// boots again from the start whenever ended() asks: with the same board,
// image and foundation every boot is the same, instruction for instruction.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "emu/ImageEngine.h"
#include "sim/BootResult.h"
#include "sim/Trace.h"

namespace emu {

class GuestCpu;

class Observer {
 public:
  virtual ~Observer() = default;
  enum class Next : uint8_t {
    Run,      // execute the instruction
    Restart,  // leave emulation and come back to it: the call is made again
              // with the same position (after a write changed code)
    End       // the boot ends before it; ended() is called
  };
  // Before each instruction the engine counts, `position` instructions having
  // run before it: the module's (and on the simulated foundation the `ret` of
  // each service slot it calls); under the real core, the core's own are not
  // counted and come between.
  virtual Next beforeInstruction(GuestCpu &cpu, uint32_t address, uint64_t position) = 0;
  // After beforeInstruction answered Run at `position`: before which
  // instruction the observer must be asked next. While nothing can stop the
  // boot the engine then runs whole translated blocks with no hook on any
  // instruction, counting them from their lengths; it takes a hook on every
  // instruction only while the observer asks for every one (or for one inside
  // a block). It may ask before more instructions than these.
  struct Pace {
    uint64_t next;  // a position; `position + 1`: the very next instruction
    bool exact;     // before that instruction; else before the first
                    // instruction of a block at or past it
  };
  virtual Pace pace(uint64_t position) { return {position + 1, true}; }
  // An instruction read or wrote watched memory (GuestCpu::watch).
  virtual void watched(bool write, uint32_t address, uint32_t size) = 0;
  // The boot ended after `position` instructions: `outcome` and its error as
  // the result will say (Detached when the observer ended it), the processor
  // and memory as it left them.
  struct After {
    bool again = false;     // boot once more from the start, the same way
    bool detached = false;  // the observer left before the end: outcome Detached
    std::string why;        // the error of a detached boot
  };
  virtual After ended(GuestCpu &cpu, uint64_t position, sim::Outcome outcome,
                      const std::string &error) = 0;
};

// The processor and guest memory of a boot that waits for its observer.
class GuestCpu {
 public:
  // What the engine tells about the module and its memory.
  struct Module {
    uint32_t loadBase = 0;  // guest address of RVA 0, where the foundation put the image
    std::vector<LoadedSection> sections;
    std::string image;  // the PE32 file whose bytes run (empty: not known)
  };
  GuestCpu(uc_engine *uc, const sim::Trace &trace, Observer *observer)
      : uc_(uc), trace_(&trace), observer_(observer) {}
  GuestCpu(const GuestCpu &) = delete;
  GuestCpu &operator=(const GuestCpu &) = delete;
  ~GuestCpu();

  // Registers in the order of gdb's i386 description (gdb::RegisterSize).
  void readRegister(unsigned number, uint8_t *bytes);
  bool writeRegister(unsigned number, const uint8_t *bytes);
  uint32_t eip();

  // What can be read from `address` on, up to `size` bytes, stopping at
  // memory that is not mapped and at the devices (sim::MmioBase up, which a
  // read would disturb): how many bytes.
  size_t read(uint32_t address, uint8_t *bytes, size_t size);
  // A write as a debugger makes it (read-only code pages take it, as a
  // debugger's write to code is taken); refused when a byte is not mapped,
  // is a device or is flash (readOnly).
  bool write(uint32_t address, const uint8_t *bytes, size_t size);
  // Whether a write since the last call changed executable memory (the
  // engine must leave emulation for the new code to run: Observer::Restart).
  bool takeCodeChange();
  // Whether EIP was written since the last call (the engine then runs the
  // instruction it points at instead).
  bool takeEipWrite() {
    const bool written = eipWritten_;
    eipWritten_ = false;
    return written;
  }

  // Watched memory: Observer::watched is called for every read (reads) or
  // write (writes) an instruction makes of [address, address + size).
  // Returns a handle for unwatch, 0 when refused.
  uint64_t watch(uint32_t address, uint32_t size, bool reads, bool writes);
  void unwatch(uint64_t handle);

  // For the engine: asks the observer before the instruction at `address`.
  // True: the instruction runs now. False: it does not, because the observer
  // moved EIP (*next is Run; the instruction there comes next) or asked to
  // leave emulation (*next is Restart or End; emulation is stopped).
  bool before(uint32_t address, uint64_t position, Observer::Next *next);

  const sim::Trace &trace() const { return *trace_; }
  const Module &module() const { return module_; }

  // Set by the engine.
  void setModule(Module module) { module_ = std::move(module); }
  void setReadOnly(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    readOnly_ = std::move(ranges);
  }
  void setExecutable(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    executable_ = std::move(ranges);
  }

 private:
  static void WatchHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                        void *self);
  uc_engine *uc_;
  const sim::Trace *trace_;
  Observer *observer_;
  Module module_;
  std::vector<std::pair<uint32_t, uint32_t>> readOnly_;    // [start, end): flash
  std::vector<std::pair<uint32_t, uint32_t>> executable_;  // [start, end)
  std::vector<uc_hook> watches_;
  bool codeChanged_ = false;
  bool eipWritten_ = false;
};

}  // namespace emu
