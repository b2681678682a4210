/*
 * Installs the hooks a machine needs in a Unicorn engine, finds and serves a handful of x86
 * instructions, and turns a linker map into step entries and wait ranges. ScanSpecial gives
 * offsets with a Special each; ServeSpecial acts on such a Special, and its result tells the
 * caller whether EIP still has to be moved. Engine calls that go through Check end in an exception
 * naming the failed step. Nothing is kept between calls: lasting effects are in the engine and the
 * platform passed in.
 */
#include "emu/EmuSupport.h"

#include <stdexcept>

#include "platform/Delay.h"
#include "sim/Layout.h"
#include "sim/Text.h"
#include "sim/Trace.h"

namespace emu {

std::string Hex(uint64_t v) {
  return sim::Hex(v, 8);
}

void Check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("image engine: ") + what + ": " + uc_strerror(err));
  }
}

void InstallHardwareHooks(uc_engine *uc, void *self, const HardwareHooks &hooks) {
  // Each add overwrites this handle, so it cannot serve to remove a hook later. Begin 1 above end
  // 0 makes Unicorn apply a hook to all addresses.
  uc_hook h;
  Check(uc_hook_add(uc, &h, UC_HOOK_INSN, hooks.in, self, 1, 0, UC_X86_INS_IN), "IN hook");
  Check(uc_hook_add(uc, &h, UC_HOOK_INSN, hooks.out, self, 1, 0, UC_X86_INS_OUT), "OUT hook");
  Check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE_PROT, hooks.writeProt, self, 1, 0),
        "write protection hook");
  // Writes to protected pages are missing from this mask because writeProt above takes them.
  Check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_FETCH_PROT | UC_HOOK_MEM_READ_PROT,
                    hooks.invalid, self, 1, 0),
        "invalid access hook");
  Check(uc_hook_add(uc, &h, UC_HOOK_INTR, hooks.interrupt, self, 1, 0), "interrupt hook");
  // The 64-bit constant matters: 4 GiB does not fit in 32 bits, and the range runs up to that
  // limit.
  Check(uc_mmio_map(uc, sim::MmioBase, 0x100000000ull - sim::MmioBase, hooks.mmioRead, self,
                    hooks.mmioWrite, self),
        "mapping MMIO");
}

const char *InvalidAccessKind(uc_mem_type type) {
  return type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "instruction fetch"
         : type == UC_MEM_WRITE_UNMAPPED                            ? "write"
                                                                    : "read";
}

std::vector<SpecialAt> ScanSpecial(const uint8_t *m, uint32_t size) {
  std::vector<SpecialAt> found;
  for (uint32_t i = 0; i < size; ++i) {
    const bool two = i + 1 < size;
    if (m[i] == 0xFA) {
      found.push_back({i, Special::Cli});
    } else if (m[i] == 0xFB) {
      found.push_back({i, Special::Sti});
    } else if (two && m[i] == 0x0F && m[i + 1] == 0x32) {
      found.push_back({i, Special::Rdmsr});
    } else if (two && m[i] == 0x0F && m[i + 1] == 0x30) {
      found.push_back({i, Special::Wrmsr});
    } else if (i + 2 < size && m[i] == 0x0F && m[i + 1] == 0x01 && ((m[i + 2] >> 3) & 7) == 1 &&
               (m[i + 2] >> 6) != 3) {
      found.push_back({i, Special::Sidt});
    }
  }
  return found;
}

bool ServeSpecial(uc_engine *uc, sim::Platform &platform, Special what) {
  auto reg = [&](int id) {
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  };
  switch (what) {
    // RDMSR returns its 64 bits split, the low half in EAX and the high half in EDX.
    case Special::Rdmsr: {
      const uint64_t v = platform.msrRead(reg(UC_X86_REG_ECX));
      const uint32_t low = static_cast<uint32_t>(v);
      const uint32_t high = static_cast<uint32_t>(v >> 32);
      uc_reg_write(uc, UC_X86_REG_EAX, &low);
      uc_reg_write(uc, UC_X86_REG_EDX, &high);
      return true;
    }
    case Special::Wrmsr:
      platform.msrWrite(reg(UC_X86_REG_ECX),
                        static_cast<uint64_t>(reg(UC_X86_REG_EDX)) << 32 | reg(UC_X86_REG_EAX));
      return true;
    case Special::Cli:
      platform.interruptsOff();
      return false;
    case Special::Sti:
      platform.interruptsOn();
      return false;
    case Special::Sidt:
      platform.recordIdtRead(sim::IdtBase);
      return false;
  }
  return false;
}

std::vector<StepAt> StepEntries(const img::LinkMap &map) {
  std::vector<StepAt> steps;
  for (const img::MapSymbol &s : map.symbols) {
    const std::string name = img::SipFunctionName(s.name);
    // Id 0 stands for no step, so symbols without a usable name or id are dropped.
    const uint32_t id = name.empty() ? 0 : sim::StepIdForName(name);
    if (id != 0) {
      steps.push_back({s.rva, id});
    }
  }
  return steps;
}

std::vector<RvaRange> WaitFunctions(const img::LinkMap &map) {
#define EMU_WAIT_FUNCTION_NAME(name) #name,
  static const char *const waitFunctions[] = {SIP_WAIT_FUNCTION_LIST(EMU_WAIT_FUNCTION_NAME)};
#undef EMU_WAIT_FUNCTION_NAME
  std::vector<RvaRange> ranges;
  for (const img::MapContribution &c : map.contributions) {
    if (c.name.rfind(".text$", 0) != 0) {
      continue;
    }
    // Six is the length of ".text$"; the map's symbol has an underscore in front of what follows
    // it.
    const img::MapSymbol *symbol = map.find("_" + c.name.substr(6));
    if (symbol == nullptr) {
      continue;
    }
    const std::string demangled = img::Demangle(symbol->name);
    for (const char *f : waitFunctions) {
      const std::string qualified = std::string(f) + "(";
      const size_t at = demangled.find(qualified);
      // The name must start the text or follow a colon, so a wait "Foo" matches "ns::Foo(" but not
      // "MyFoo(".
      if (at != std::string::npos && (at == 0 || demangled[at - 1] == ':')) {
        ranges.push_back({symbol->rva, symbol->rva + c.length});
      }
    }
  }
  return ranges;
}

}  // namespace emu
