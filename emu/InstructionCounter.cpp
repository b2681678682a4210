// The image engine's instruction counter. Counting per translated block (the
// default): a block's instructions are counted from their lengths when it
// starts, and the budget is kept to the instruction. Counting each
// instruction (ImageOptions::countEachInstruction): a hook on every one.
// Either way the instructions inside the PM-timer waits are counted apart.
// Under an observer the machine counts per block and asks the observer
// before a block when its pace says; while the observer wants to be asked
// before every instruction, or before one inside a block, the machine takes
// the hook on every instruction ("armed") and drops it again once the
// observer's next question is far.

#include "emu/ImageMachine.h"
#include "emu/InstructionLength.h"

namespace emu {
namespace {

// Armed, the hook on every instruction is dropped when the observer's next
// question is further than this, or not known. Dropping it translates anew
// all the code that runs after, which costs about as much as this many
// instructions under the hook (the default board's boot: some 2 ms to
// translate, about 65 ns an instruction under the hook).
constexpr uint64_t DisarmDistance = 32768;

}  // namespace

void Machine::CodeHook(uc_engine *, uint64_t address, uint32_t, void *self) {
  static_cast<Machine *>(self)->onCode(static_cast<uint32_t>(address));
}

void Machine::BlockHook(uc_engine *, uint64_t address, uint32_t size, void *self) {
  static_cast<Machine *>(self)->onBlock(static_cast<uint32_t>(address), size);
}

void Machine::CoverageBlockHook(uc_engine *, uint64_t address, uint32_t size, void *self) {
  Machine &m = *static_cast<Machine *>(self);
  m.onBlock(static_cast<uint32_t>(address), size);
  m.recordBlock(static_cast<uint32_t>(address), size);
}

void Machine::CoverageOnlyHook(uc_engine *, uint64_t address, uint32_t size, void *self) {
  static_cast<Machine *>(self)->recordBlock(static_cast<uint32_t>(address), size);
}

void Machine::onCode(uint32_t address) {
  settleFlash();
  if (stop_ != Stop::None) {
    return;
  }
  if (observer_ != nullptr && instructions_ >= askAt_) {
    if (!observe(address)) {
      return;
    }
    // Nothing to ask for a while: count whole blocks again, from this
    // instruction on. With coverage the machine stays armed, so that no
    // block is recorded twice.
    if (!eachInstruction_ && !coverage_ &&
        (!askExact_ || askAt_ - instructions_ > DisarmDistance)) {
      resume(address, false);
      return;
    }
  }
  if (++instructions_ > options_->instructionBudget) {
    --instructions_;
    stop_ = Stop::Budget;
    uc_emu_stop(uc_);
    return;
  }
  if (inWait(address)) {
    ++details.waitInstructions;
  }
  // Most instructions are in the image and have no hook: the flat table of
  // the image answers for them before the hash map is asked.
  if (mayBeMarked(address)) {
    act(address);
  }
}

bool Machine::observe(uint32_t address) {
  if (GuestMachine::observe(address, instructions_)) {
    return true;
  }
  wantArmed_ = armed_;  // a restart for changed code keeps the hooks as they are
  return false;
}

bool Machine::mayRunBlock(uint32_t address, uint32_t instructions) {
  if (askAt_ <= instructions_ && !observe(address)) {
    if (stop_ == Stop::None) {  // the observer moved EIP: the block there comes next
      resume(reg(UC_X86_REG_EIP), false);
    }
    return false;
  }
  if (askExact_ && askAt_ < instructions_ + instructions) {
    resume(address, true);  // the question falls inside the block
    return false;
  }
  return true;
}

void Machine::arm(bool on) {
  if (on == armed_) {
    return;
  }
  // Unicorn walks every code hook at each hooked instruction: armed, the
  // hooks on single addresses go (the code hook acts for them).
  if (on) {
    for (const uc_hook h : addressHooks_) {
      Check(uc_hook_del(uc_, h), "removing an address hook");
    }
    addressHooks_.clear();
    Check(
        uc_hook_add(uc_, &codeHook_, UC_HOOK_CODE, reinterpret_cast<void *>(&CodeHook), this, 1, 0),
        "code hook");
  } else {
    Check(uc_hook_del(uc_, codeHook_), "removing the code hook");
    addAddressHooks();
  }
  armed_ = on;
  forgetCode();
}

// Drops the translated code, so that what runs next is translated again
// with the hooks as they are now and the code as it is now.
void Machine::forgetCode() {
  uc_ctl_remove_cache(uc_, details.loadBase, details.loadBase + imageSize_);
  uc_ctl_remove_cache(uc_, sim::ServicesPage, sim::ServicesPage + PageSize);
}

const uint8_t *Machine::hostCode(uint32_t address, size_t *available) {
  const uint32_t base = details.loadBase;
  if (address >= base && address - base < imageSize_) {
    *available = imageSize_ - (address - base);
    return image_->bytes.get() + (address - base);
  }
  if (address >= sim::ServicesPage && address - sim::ServicesPage < PageSize) {
    *available = PageSize - (address - sim::ServicesPage);
    return services_->bytes.get() + (address - sim::ServicesPage);
  }
  *available = 0;
  return nullptr;
}

Machine::Counted Machine::countRange(uint32_t from, uint32_t to) {
  Counted c;
  size_t available = 0;
  const uint8_t *code = hostCode(from, &available);
  if (code == nullptr || to - from > available) {
    return c;
  }
  for (uint32_t at = from; at < to;) {
    const unsigned length = InstructionLength(code + (at - from), to - at);
    if (length == 0) {
      return c;
    }
    ++c.instructions;
    c.waits += inWait(at) ? 1 : 0;
    at += length;
  }
  c.decoded = true;
  return c;
}

// A block is counted when it starts; the budget is kept to the instruction
// (a block that would pass it does not run, and the count is the budget).
void Machine::onBlock(uint32_t address, uint32_t size) {
  settleFlash();
  if (stop_ != Stop::None || armed_) {
    return;  // armed, every instruction is counted by the code hook
  }
  // Blocks of the image are kept by offset; the few elsewhere (the service
  // slots) by address and size.
  BlockCount *entry = nullptr;
  const uint32_t offset = address - details.loadBase;
  if (offset < imageBlocks_.size()) {
    entry = &imageBlocks_[offset];
  } else {
    entry = &blockCounts_[uint64_t{address} << 32 | size];
  }
  if (entry->size != size) {
    *entry = {size, countRange(address, address + size)};
  }
  const Counted &c = entry->counted;
  if (!c.decoded) {
    fault(address, "cannot count the instructions of the block at " + Hex(address));
    return;
  }
  if (observer_ != nullptr && !mayRunBlock(address, c.instructions)) {
    return;
  }
  if (instructions_ + c.instructions > options_->instructionBudget) {
    instructions_ = options_->instructionBudget;
    stop_ = Stop::Budget;
    uc_emu_stop(uc_);
    return;
  }
  instructions_ += c.instructions;
  details.waitInstructions += c.waits;
  blockStart_ = address;
  blockEnd_ = address + size;
  if (pastTimeBudget()) {
    stop_ = Stop::Time;
    uc_emu_stop(uc_);
  }
}

// Moving EIP from a hook ends the block there: what was counted of it past
// `to` runs again in the block that starts at `to`, and is counted there.
void Machine::skipTo(uint32_t to) {
  if (!armed_ && to > blockStart_ && to < blockEnd_) {
    const Counted rest = countRange(to, blockEnd_);
    instructions_ -= rest.instructions;
    details.waitInstructions -= rest.waits;
    blockEnd_ = to;
  }
  if (coverage_) {
    recorder_.cut(to - details.loadBase);
  }
  setReg(UC_X86_REG_EIP, to);
}

}  // namespace emu
