// A tiny IA-32 image built with the module's toolchain, used to test the image
// readers, the packaging and the image engine without the module. FileHandle
// picks what it does: 0 a short boot through every path the engine serves,
// 1 a write to its read-only descriptor, 2 a loop that never ends, 3 MMIO
// reads that never end, 4 an invalid instruction, 5 a store of the services
// pointer into its writable word read straight back and returned.
#include <stddef.h>
#include <stdint.h>

#include "sim/pi/Guids.h"

// Runs either one small special case or a boot that writes the pads and then goes through ports,
// the IDT, an MSR and the PEI services. The services pointer from the entry point is the one input
// the boot passes along: it is stored, checked against the word below the IDT base, then used for
// each service call. A mismatch there ends the boot before any service is called. A failed HOB or
// variable call only skips the write that depends on it.
#define TINY_API __attribute__((cdecl))

namespace sip {

struct Guid {
  uint32_t d1;
  uint16_t d2;
  uint16_t d3;
  uint8_t d4[8];
};
struct Descriptor {
  uintptr_t flags;
  const Guid *guid;
  void *ppi;
};
// With 4-byte pointers slot n lies at 24 + 4n, so CreateHob in slot 7 is at offset 52. The slot
// order must match the PEI services table, as calls go by index.
struct Services {
  uint8_t header[24];
  void *slot[28];
};
using Table = const Services *const *;
using InstallPpiFn = uintptr_t(TINY_API *)(Table, const Descriptor *);
using LocatePpiFn = uintptr_t(TINY_API *)(Table, const Guid *, uintptr_t, void **, void **);
using CreateHobFn = uintptr_t(TINY_API *)(Table, uint16_t, uint16_t, void **);
using GetVariableFn = uintptr_t(TINY_API *)(const void *, const uint16_t *, const Guid *,
                                            uint32_t *, uintptr_t *, void *);

const Guid ConfigGuid = {SIM_PLATFORM_CONFIG_PPI_GUID};
const Guid VariableGuid = {SIM_READ_ONLY_VARIABLE2_PPI_GUID};
const Guid DoneGuid = {SIM_SILICON_INIT_DONE_PPI_GUID};
const Descriptor DoneDescriptor = {0x80000010, &DoneGuid, nullptr};
const uint16_t VariableName[] = {SIM_PRODUCT_VARIABLE_NAME};
const Guid ProductGuid = {SIM_PRODUCT_VARIABLE_GUID};

// Without the section attribute this zero word would land in .bss.
__attribute__((section(".data"))) Table SavedPeiServices;

void Out8(uint16_t port, uint8_t v) {
  __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
uint8_t In8(uint16_t port) {
  uint8_t v;
  __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void Out32(uint16_t port, uint32_t v) {
  __asm__ volatile("outl %0, %1" : : "a"(v), "Nd"(port));
}
uint32_t In32(uint16_t port) {
  uint32_t v;
  __asm__ volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

__attribute__((noinline)) void ConfigureGpioPads() {
  *reinterpret_cast<volatile uint32_t *>(0xFED85000u) = 0x00C10300u;
  *reinterpret_cast<volatile uint16_t *>(0xE0000000u + 0x50) = 0x1234;
}

__attribute__((noinline)) uint32_t SiliconInitMain(Table services) {
  SavedPeiServices = services;
  uint32_t flags;
  // Keeps EFLAGS before interrupts go off, so that nothing splits the CF8/CFC pair and the
  // caller's interrupt state can be put back.
  __asm__ volatile("pushfl; popl %0; cli" : "=r"(flags) : : "memory");
  // Enable bit, bus 0, device 31, function 0, register 0x40.
  Out32(0xCF8, 0x8000F840u);
  const uint32_t acpiBase = In32(0xCFC);
  if ((flags & 0x200u) != 0) {
    __asm__ volatile("sti" : : : "memory");
  } else {
    __asm__ volatile("cli" : : : "memory");
  }
  uint8_t idtr[6];
  __asm__ volatile("sidt %0" : "=m"(idtr));
  // The limit fills bytes 0 and 1, the base bytes 2 to 5. The top byte is widened to unsigned
  // first, since shifting an int by 24 could reach the sign bit.
  const uintptr_t idtBase = static_cast<uintptr_t>(idtr[2] | idtr[3] << 8 | idtr[4] << 16 |
                                                   static_cast<uint32_t>(idtr[5]) << 24);
  if (*reinterpret_cast<Table *>(idtBase - 4) != services) {
    return 0x80000002u;
  }
  uint32_t lo, hi;
  __asm__ volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(0x610u));
  // Sets bits 0 and 39 of the MSR and writes the other bits back as read.
  __asm__ volatile("wrmsr" : : "a"(lo | 1u), "d"(hi | 0x80u), "c"(0x610u));

  const Services *table = *services;
  void *config = nullptr;
  reinterpret_cast<LocatePpiFn>(table->slot[2])(services, &ConfigGuid, 0, nullptr, &config);
  Out8(0x72, 0x54);
  const uint8_t cmos = In8(0x73);
  // Bits are only added: 0x10 read, with a config found and an odd acpiBase, gives 0x13.
  Out8(0x73, static_cast<uint8_t>(cmos | (config != nullptr ? 2 : 0) | (acpiBase & 1)));

  void *hob = nullptr;
  // Errors have the top bit set in a 32-bit status. The 0x20 bytes are an 8-byte header, the GUID
  // written at offset 8, and 8 data bytes left as they were.
  if (reinterpret_cast<CreateHobFn>(table->slot[7])(services, 4, 0x20, &hob) < 0x80000000u) {
    *reinterpret_cast<Guid *>(static_cast<uint8_t *>(hob) + 8) = ProductGuid;
  }
  void *variablePpi = nullptr;
  if (reinterpret_cast<LocatePpiFn>(table->slot[2])(services, &VariableGuid, 0, nullptr,
                                                    &variablePpi) < 0x80000000u) {
    uint8_t data[2] = {0, 0};
    uintptr_t size = sizeof data;
    // The function pointer is the first word of the PPI.
    const GetVariableFn get = *static_cast<const GetVariableFn *>(variablePpi);
    if (get(variablePpi, VariableName, &ProductGuid, nullptr, &size, data) < 0x80000000u) {
      *reinterpret_cast<volatile uint8_t *>(0xE0000000u + 0x2C) = data[1];
    }
  }
  reinterpret_cast<InstallPpiFn>(table->slot[0])(services, &DoneDescriptor);
  return 0;
}

}  // namespace sip

extern "C" uint32_t TINY_API _ModuleEntryPoint(uint32_t fileHandle, sip::Table services) {
  switch (fileHandle) {
    case 1: {
      // Hide the pointer's origin so the store to const data is really made.
      const uintptr_t *flags = &sip::DoneDescriptor.flags;
      __asm__("" : "+r"(flags));
      *const_cast<volatile uintptr_t *>(flags) = 0;
      return 1;
    }
    case 2:
      for (;;) {
        // The volatile asm counts as a side effect, so the compiler must keep the empty loop.
        __asm__ volatile("" : : : "memory");
      }
    case 3:
      for (;;) {
        (void)*reinterpret_cast<volatile uint32_t *>(0xFED03000u + 0xEC);
      }
    case 4:
      __asm__ volatile("ud2");
      return 4;
    case 5: {
      // Volatile forces a real load after the store, so where writes are dropped the old word is
      // returned instead of services.
      volatile sip::Table *saved = &sip::SavedPeiServices;
      *saved = services;
      return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(*saved));
    }
    default:
      break;
  }
  sip::ConfigureGpioPads();
  return sip::SiliconInitMain(services);
}
