// Pieces both foundations of the image engine share: host memory handed to
// the guest, the instructions the engine serves itself (found by their bytes
// in the image's code), and what the linker map says about the module's
// steps and waits.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/Pi.h"
#include "image/LinkMap.h"
#include "sim/Platform.h"

namespace emu {

constexpr uint32_t PageSize = 0x1000;

// Host memory shared with the guest, page aligned and zeroed.
struct PageBuffer {
  explicit PageBuffer(size_t size)
      : bytes(static_cast<uint8_t *>(std::aligned_alloc(PageSize, size)), std::free), length(size) {
    if (!bytes) {
      throw std::bad_alloc();
    }
    std::memset(bytes.get(), 0, size);
  }
  std::unique_ptr<uint8_t, void (*)(void *)> bytes;
  size_t length;
};

inline uint32_t AlignUp(uint32_t v, uint32_t a) {
  return (v + a - 1) / a * a;
}

// Where member `index` of an IA-32 PEI services table lies in it: after the
// table header, four bytes each.
constexpr uint32_t PeiServiceOffset(unsigned index) {
  return static_cast<uint32_t>(sizeof(sip::EFI_TABLE_HEADER)) + 4 * index;
}
// The flags of a PPI descriptor that ends its list.
constexpr uint32_t LastPpiDescriptor = static_cast<uint32_t>(
    sip::EFI_PEI_PPI_DESCRIPTOR_PPI | sip::EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);

std::string Hex(uint64_t v);  // 0x and at least eight digits

// Throws std::runtime_error("image engine: what: cause") unless err is OK.
void Check(uc_err err, const char *what);

// The callbacks of the hooks every machine has.
struct HardwareHooks {
  void *in;                    // UC_HOOK_INSN, IN
  void *out;                   // UC_HOOK_INSN, OUT
  void *writeProt;             // UC_HOOK_MEM_WRITE_PROT
  void *invalid;               // unmapped or protected reads and fetches
  void *interrupt;             // processor exceptions
  uc_cb_mmio_read_t mmioRead;  // everything from sim::MmioBase up
  uc_cb_mmio_write_t mmioWrite;
};
void InstallHardwareHooks(uc_engine *uc, void *self, const HardwareHooks &hooks);

// What the access an invalid-access hook reports was: "instruction fetch",
// "write" or "read".
const char *InvalidAccessKind(uc_mem_type type);

// The instructions Unicorn cannot hook or the trace records: interrupt flag
// changes, MSR access and reading the IDT register.
enum class Special : uint8_t { Cli, Sti, Rdmsr, Wrmsr, Sidt };
struct SpecialAt {
  uint32_t offset;  // in `code`
  Special what;
};
// Every place in `code` whose bytes encode one of them (a hook there fires
// only when an instruction starts there).
std::vector<SpecialAt> ScanSpecial(const uint8_t *code, uint32_t size);

// Serves one of them on `platform` (the MSR instructions are emulated: true
// when EIP has to move past the two bytes).
bool ServeSpecial(uc_engine *uc, sim::Platform &platform, Special what);

// Step functions of the module by RVA, with their step ids.
struct StepAt {
  uint32_t rva;
  uint32_t id;
};
std::vector<StepAt> StepEntries(const img::LinkMap &map);

// The functions whose bodies are the PM-timer waits (the module's wait list,
// which its build checks against the definitions), as RVA ranges.
struct RvaRange {
  uint32_t start;
  uint32_t end;
};
std::vector<RvaRange> WaitFunctions(const img::LinkMap &map);

}  // namespace emu
