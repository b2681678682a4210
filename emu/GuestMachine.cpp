// The part of the image engine's machine both foundations share.
#include "emu/GuestMachine.h"

#include "emu/EmuSupport.h"
#include "sim/Layout.h"

namespace emu {

GuestMachine::GuestMachine() {
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");
}

// May run twice: a foundation's destructor calls it while its mapped memory still exists, then the
// base destructor calls it again and finds uc_ null.
void GuestMachine::closeEngine() {
  cpu_.reset();  // its watch hooks go before the engine
  if (uc_ != nullptr) {
    uc_close(uc_);
    uc_ = nullptr;
  }
}

// The user pointer must be a GuestMachine pointer, because the hooks and Self() cast the void
// pointer back to exactly that type.
void GuestMachine::installHardwareHooks(void *writeProtection, void *invalidAccess) {
  InstallHardwareHooks(
      uc_, static_cast<GuestMachine *>(this),
      {reinterpret_cast<void *>(&InHook), reinterpret_cast<void *>(&OutHook), writeProtection,
       invalidAccess, reinterpret_cast<void *>(&InterruptHook), &MmioRead, &MmioWrite});
}

uint32_t GuestMachine::InHook(uc_engine *, uint32_t port, int size, void *self) {
  GuestMachine &m = *static_cast<GuestMachine *>(self);
  // The foundation decides whose access this is. Only the module's go to the platform and are
  // checked against its access bound.
  if (!m.moduleAccess()) {
    return m.otherRead(true, port, static_cast<unsigned>(size));
  }
  const uint32_t v = m.platform_->ioRead(static_cast<uint16_t>(port), static_cast<unsigned>(size));
  // Checked after the read, so the access that passes the bound still completes and gets its value
  // before the run halts.
  m.afterAccess();
  return v;
}

void GuestMachine::OutHook(uc_engine *, uint32_t port, int size, uint32_t value, void *self) {
  GuestMachine &m = *static_cast<GuestMachine *>(self);
  if (!m.moduleAccess()) {
    m.otherWrite(true, port, static_cast<unsigned>(size), value);
    return;
  }
  m.platform_->ioWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
  m.afterAccess();
}

uint64_t GuestMachine::MmioRead(uc_engine *, uint64_t offset, unsigned size, void *self) {
  GuestMachine &m = *static_cast<GuestMachine *>(self);
  // Unicorn passes an offset into the mapped region, while the platform and the foundation take
  // guest addresses: offset 0x10 becomes MmioBase + 0x10.
  const uint32_t address = static_cast<uint32_t>(sim::MmioBase + offset);
  if (!m.moduleAccess()) {
    return m.otherRead(false, address, size);
  }
  const uint32_t v = m.platform_->mmioRead(address, size);
  m.afterAccess();
  return v;
}

void GuestMachine::MmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                             void *self) {
  GuestMachine &m = *static_cast<GuestMachine *>(self);
  const uint32_t address = static_cast<uint32_t>(sim::MmioBase + offset);
  if (!m.moduleAccess()) {
    m.otherWrite(false, address, size, static_cast<uint32_t>(value));
    return;
  }
  m.platform_->mmioWrite(address, size, static_cast<uint32_t>(value));
  m.afterAccess();
}

// No exception is delivered to a guest handler here; it goes to the foundation's fault() with the
// current EIP.
void GuestMachine::InterruptHook(uc_engine *, uint32_t number, void *self) {
  GuestMachine &m = *static_cast<GuestMachine *>(self);
  m.fault(m.reg(UC_X86_REG_EIP), "processor exception " + std::to_string(number));
}

// `found.offset` counts from the start of `code`, so `at` must be the guest address of its first
// byte. act() casts the stored value back to a Special.
void GuestMachine::markSpecials(uint32_t at, const uint8_t *code, uint32_t size) {
  for (const SpecialAt &found : ScanSpecial(code, size)) {
    hooks_[at + found.offset].push_back({Action::Special, static_cast<uint32_t>(found.what)});
  }
}

void GuestMachine::markStep(uint32_t at, uint32_t id) {
  // act() goes through the list in order, so the front place puts the step ahead of marks already
  // there; of two steps at one address, the one marked last is recorded first.
  std::vector<Hook> &list = hooks_[at];
  list.insert(list.begin(), {Action::Step, id});  // the step begins before its first instruction
}

void GuestMachine::markWaits(uint32_t base, const img::LinkMap &map) {
  for (const RvaRange &r : WaitFunctions(map)) {
    waits_.push_back({base + r.start, base + r.end});
  }
}

// Call it once the marks are set, since later ones are not in the table. mayBeMarked() answers
// true outside the table, so marks elsewhere are still looked up in hooks_.
void GuestMachine::indexMarks(uint32_t from, uint32_t size) {
  markedFrom_ = from;
  marked_.assign(size, 0);
  for (const auto &entry : hooks_) {
    // The unsigned difference checks both ends at once: with `from` 0x1000, an entry at 0x0FFF
    // wraps to 0xFFFFFFFF and is left out.
    if (entry.first - from < size) {
      marked_[entry.first - from] = 1;
    }
  }
}

bool GuestMachine::inWait(uint32_t address) const {
  for (const Range &r : waits_) {
    if (address >= r.start && address < r.end) {
      return true;
    }
  }
  return false;
}

// An address without marks is ignored, as it must be when mayBeMarked() said yes only because the
// address lies outside its table.
void GuestMachine::act(uint32_t address) {
  const auto found = hooks_.find(address);
  if (found == hooks_.end()) {
    return;
  }
  for (const Hook &h : found->second) {
    switch (h.action) {
      case Action::Step:
        platform_->recordStep(h.value);
        break;
      case Action::Special:
        if (ServeSpecial(uc_, *platform_, static_cast<Special>(h.value))) {
          // A served instruction counts as two bytes: one at 0x1000 goes on at 0x1002. When
          // ServeSpecial returns false, EIP is not moved here.
          skipTo(address + 2);
          // Serving is given the platform too, so the access bound is checked as after a port or
          // MMIO access.
          afterAccess();
        }
        break;
      default:
        // The remaining actions are service calls, which belong to the foundation.
        serveCall(h);
        break;
    }
  }
}

void GuestMachine::observeWith(Observer *observer, const std::string &image) {
  cpu_.reset();  // the last observer's watches go with it
  observer_ = observer;
  again_ = false;
  if (observer_ != nullptr) {
    // Must exist before describeModule(), which fills it in. With a null observer cpu_ stays
    // empty, so ask() may be called only under an observer.
    cpu_ = std::make_unique<GuestCpu>(uc_, trace_, observer_);
    describeModule(image);
  }
}

bool GuestMachine::ask(uint32_t address, uint64_t position, Observer::Next *next) {
  if (!cpu_->before(address, position, next)) {
    return false;
  }
  // The pace is renewed only when the instruction runs; after a restart or a moved EIP, askAt_ and
  // askExact_ keep their values.
  const Observer::Pace pace = observer_->pace(position);
  askAt_ = pace.next;
  askExact_ = pace.exact;
  return true;
}

bool GuestMachine::observe(uint32_t address, uint64_t position) {
  Observer::Next next = Observer::Next::Run;
  if (ask(address, position, &next)) {
    return true;
  }
  // before() has already stopped emulation for these answers; this records why. If `next` is still
  // Run, EIP was moved and no stop is recorded, so the run goes on.
  if (next == Observer::Next::Restart) {
    stop_ = Stop::Restart;
    resumeAt_ = address;
  } else if (next == Observer::Next::End) {
    stop_ = Stop::Observer;
  }
  return false;
}

bool GuestMachine::tellEnd(uint64_t position, sim::BootResult *result) {
  again_ = false;
  // Unobserved, again_ stays false and the loop in bootAsAsked() ends after one boot.
  if (observer_ == nullptr) {
    return true;
  }
  const Observer::After after = observer_->ended(*cpu_, position, result->outcome, result->error);
  again_ = after.again;
  if (again_) {
    return false;
  }
  // Replaces the outcome the run had reached, so call this before anything is derived from the
  // outcome, such as whether EAX holds a return value.
  if (after.detached) {
    result->outcome = sim::Outcome::Detached;
    result->error = after.why;
  }
  return true;
}

}  // namespace emu
