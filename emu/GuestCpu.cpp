// The stopped processor and memory an observer sees (Observer.h).
#include <algorithm>
#include <cstring>

#include "emu/GdbProtocol.h"
#include "emu/Observer.h"
#include "sim/Layout.h"

namespace emu {
namespace {

// gdb's i386 order, as Unicorn names the registers.
constexpr int Registers[gdb::RegisterCount] = {
    UC_X86_REG_EAX,  UC_X86_REG_ECX,   UC_X86_REG_EDX, UC_X86_REG_EBX, UC_X86_REG_ESP,
    UC_X86_REG_EBP,  UC_X86_REG_ESI,   UC_X86_REG_EDI, UC_X86_REG_EIP, UC_X86_REG_EFLAGS,
    UC_X86_REG_CS,   UC_X86_REG_SS,    UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_FS,
    UC_X86_REG_GS,   UC_X86_REG_FP0,   UC_X86_REG_FP1, UC_X86_REG_FP2, UC_X86_REG_FP3,
    UC_X86_REG_FP4,  UC_X86_REG_FP5,   UC_X86_REG_FP6, UC_X86_REG_FP7, UC_X86_REG_FPCW,
    UC_X86_REG_FPSW, UC_X86_REG_FPTAG, UC_X86_REG_FCS, UC_X86_REG_FIP, UC_X86_REG_FDS,
    UC_X86_REG_FDP,  UC_X86_REG_FOP};

// Indices into Registers: 10 to 15 are CS to GS, and 16 to 23 are the eight x87 registers.
constexpr unsigned FirstSegment = 10;
constexpr unsigned FirstFloat = 16;

// Ranges and the span are half-open, so touching is no overlap: against [0x1000, 0x2000), a span
// from 0x1FFF to 0x2001 counts and one starting at 0x2000 does not. The span is 64-bit so that its
// end can lie past the last 32-bit address.
bool Within(const std::vector<std::pair<uint32_t, uint32_t>> &ranges, uint64_t start,
            uint64_t end) {
  for (const auto &[from, to] : ranges) {
    if (start < to && from < end) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Each watch hook carries this object as its user pointer, so none may outlive it. The engine must
// still be open here.
GuestCpu::~GuestCpu() {
  for (uc_hook h : watches_) {
    uc_hook_del(uc_, h);
  }
}

// Needs `number` below RegisterCount and room in `bytes` for the register's gdb size.
void GuestCpu::readRegister(unsigned number, uint8_t *bytes) {
  const size_t size = gdb::RegisterSize(number);
  std::memset(bytes, 0, size);
  if (number >= FirstFloat && number < FirstFloat + 8) {
    uint8_t value[16] = {};  // the mantissa, then the sign and exponent
    uc_reg_read(uc_, Registers[number], value);
    std::memcpy(bytes, value, 10);
    return;
  }
  // Starts at zero because Unicorn may fill only the low bytes, as for a 16-bit selector; the rest
  // must reach gdb as zeros.
  uint64_t value = 0;
  uc_reg_read(uc_, Registers[number], &value);
  std::memcpy(bytes, &value, size);
}

bool GuestCpu::writeRegister(unsigned number, const uint8_t *bytes) {
  if (number >= gdb::RegisterCount) {
    return false;
  }
  const size_t size = gdb::RegisterSize(number);
  if (number >= FirstSegment && number < FirstFloat) {
    // The flat segments the boot runs in stay: a selector gdb writes back
    // unchanged is taken, another is refused.
    uint8_t now[4];
    readRegister(number, now);
    return std::memcmp(now, bytes, size) == 0;
  }
  if (number >= FirstFloat && number < FirstFloat + 8) {
    uint8_t value[16] = {};
    std::memcpy(value, bytes, 10);
    return uc_reg_write(uc_, Registers[number], value) == UC_ERR_OK;
  }
  uint64_t value = 0;
  std::memcpy(&value, bytes, size);
  // Remembered for before(), which must tell a moved EIP from an untouched one.
  eipWritten_ = eipWritten_ || number == gdb::RegisterEip;
  return uc_reg_write(uc_, Registers[number], &value) == UC_ERR_OK;
}

uint32_t GuestCpu::eip() {
  uint32_t v = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &v);
  return v;
}

size_t GuestCpu::read(uint32_t address, uint8_t *bytes, size_t size) {
  // Clips the read at MmioBase, so that looking at memory does not touch devices: 0x40 bytes asked
  // from 0x10 below it become 0x10, and an address at or above it gives none.
  size = static_cast<size_t>(
      std::min<uint64_t>(size, uint64_t{sim::MmioBase} - std::min(address, sim::MmioBase)));
  size_t done = 0;
  while (done < size) {
    // Page by page: a read that runs off the mapped memory gives what came before.
    const uint32_t at = address + static_cast<uint32_t>(done);
    // Up to the next page boundary: 0x20 bytes at 0x1FF0 are read as 0x10 there and 0x10 at
    // 0x2000.
    const size_t chunk = std::min<size_t>(size - done, 0x1000 - (at & 0xFFF));
    if (uc_mem_read(uc_, at, bytes + done, chunk) != UC_ERR_OK) {
      break;
    }
    done += chunk;
  }
  return done;
}

bool GuestCpu::write(uint32_t address, const uint8_t *bytes, size_t size) {
  const uint64_t end = uint64_t{address} + size;
  // An empty write succeeds wherever it points; one that reaches MMIO or overlaps a read-only
  // range is refused before anything changes.
  if (size == 0 || end > sim::MmioBase || Within(readOnly_, address, end)) {
    return size == 0;
  }
  // Every byte must be mapped: a write is taken whole or not at all.
  std::vector<uint8_t> probe(size);
  if (read(address, probe.data(), size) != size ||
      uc_mem_write(uc_, address, bytes, size) != UC_ERR_OK) {
    return false;
  }
  // Unicorn keeps translated code, so a write into an executable range is noted until
  // takeCodeChange() collects it.
  codeChanged_ = codeChanged_ || Within(executable_, address, end);
  return true;
}

// True only when the instruction at `address` is to run now. On false, `*next` still being Run
// means the observer moved EIP; with another answer emulation has been told to stop.
bool GuestCpu::before(uint32_t address, uint64_t position, Observer::Next *next) {
  *next = observer_->beforeInstruction(*this, address, position);
  if (*next == Observer::Next::Run) {
    // Writing EIP back unchanged does not count as a move, so the instruction still runs.
    return !takeEipWrite() || eip() == address;
  }
  uc_emu_stop(uc_);
  return false;
}

bool GuestCpu::takeCodeChange() {
  const bool changed = codeChanged_;
  codeChanged_ = false;
  return changed;
}

uint64_t GuestCpu::watch(uint32_t address, uint32_t size, bool reads, bool writes) {
  // The range may end exactly at 4 GiB: 0xFFFFF000 with size 0x1000 is accepted. Zero is the
  // answer for a refused watch.
  if (size == 0 || uint64_t{address} + size > 0x100000000ull || (!reads && !writes)) {
    return 0;
  }
  const int types = (reads ? UC_HOOK_MEM_READ : 0) | (writes ? UC_HOOK_MEM_WRITE : 0);
  uc_hook h = 0;
  // Unicorn takes the last address inclusively, hence the minus one.
  if (uc_hook_add(uc_, &h, types, reinterpret_cast<void *>(&WatchHook), this, address,
                  uint64_t{address} + size - 1) != UC_ERR_OK) {
    return 0;
  }
  watches_.push_back(h);
  return static_cast<uint64_t>(h);
}

void GuestCpu::unwatch(uint64_t handle) {
  const auto h = static_cast<uc_hook>(handle);
  const auto found = std::find(watches_.begin(), watches_.end(), h);
  // Only handles still in the list are deleted, so zero or a handle already removed does nothing.
  if (found != watches_.end()) {
    uc_hook_del(uc_, h);
    watches_.erase(found);
  }
}

void GuestCpu::WatchHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                         void *self) {
  GuestCpu &cpu = *static_cast<GuestCpu *>(self);
  cpu.observer_->watched(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                         static_cast<uint32_t>(size));
}

}  // namespace emu
