// The hardware access operations of the host build, the twin of the IA-32
// backend in platform/ia32: each access goes to the simulated platform bound
// to the calling thread, and a boot past its access bound is stopped by an
// exception the host engine catches. The simulator's implementation of the
// module's interface, as HostServices.cpp is of the services table: it lives
// here, so that the module's folders include nothing of the bench.
#include "platform/HwAccess.h"
#include "sim/HostContext.h"
#include "sim/Layout.h"

namespace sim {

namespace {

Platform &Hw() {
  Context &c = Current();
  return *c.platform;
}

// Called after every hardware access: the bound stops a module that never
// finishes (a poll the hardware never answers).
void CheckLimit() {
  if (Bound->platform->overrun()) {
    throw AccessLimitReached{};
  }
}

// One hardware access through the bound platform, then the bound check.
uint32_t MmioRead(uint32_t address, unsigned width) {
  const uint32_t v = Hw().mmioRead(address, width);
  CheckLimit();
  return v;
}
void MmioWrite(uint32_t address, unsigned width, uint32_t value) {
  Hw().mmioWrite(address, width, value);
  CheckLimit();
}
uint32_t IoRead(uint16_t port, unsigned width) {
  const uint32_t v = Hw().ioRead(port, width);
  CheckLimit();
  return v;
}
void IoWrite(uint16_t port, unsigned width, uint32_t value) {
  Hw().ioWrite(port, width, value);
  CheckLimit();
}

}  // namespace

}  // namespace sim

namespace sip {

uint8_t MmioRead8(uint32_t address) {
  return static_cast<uint8_t>(sim::MmioRead(address, 1));
}
uint16_t MmioRead16(uint32_t address) {
  return static_cast<uint16_t>(sim::MmioRead(address, 2));
}
uint32_t MmioRead32(uint32_t address) {
  return sim::MmioRead(address, 4);
}
void MmioWrite8(uint32_t address, uint8_t value) {
  sim::MmioWrite(address, 1, value);
}
void MmioWrite16(uint32_t address, uint16_t value) {
  sim::MmioWrite(address, 2, value);
}
void MmioWrite32(uint32_t address, uint32_t value) {
  sim::MmioWrite(address, 4, value);
}

uint8_t IoRead8(uint16_t port) {
  return static_cast<uint8_t>(sim::IoRead(port, 1));
}
uint16_t IoRead16(uint16_t port) {
  return static_cast<uint16_t>(sim::IoRead(port, 2));
}
uint32_t IoRead32(uint16_t port) {
  return sim::IoRead(port, 4);
}
void IoWrite8(uint16_t port, uint8_t value) {
  sim::IoWrite(port, 1, value);
}
void IoWrite32(uint16_t port, uint32_t value) {
  sim::IoWrite(port, 4, value);
}

uint64_t ReadMsr(uint32_t index) {
  const uint64_t v = sim::Hw().msrRead(index);
  sim::CheckLimit();
  return v;
}
void WriteMsr(uint32_t index, uint64_t value) {
  sim::Hw().msrWrite(index, value);
  sim::CheckLimit();
}

bool DisableInterruptsSaveState() {
  sim::Platform &p = sim::Hw();
  const bool was = p.interruptsEnabled();
  p.interruptsOff();
  return was;
}

void RestoreInterruptState(bool enabled) {
  sim::Platform &p = sim::Hw();
  if (enabled) {
    p.interruptsOn();
  } else {
    p.interruptsOff();
  }
}

uintptr_t ReadIdtBase() {
  sim::Context &c = sim::Current();
  c.platform->recordIdtRead(sim::IdtBase);
  return c.idtBase();
}

}  // namespace sip
