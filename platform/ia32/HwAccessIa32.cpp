// Hardware access operations of the IA-32 image: port I/O, memory-mapped
// registers of exact width, MSRs, the interrupt flag and the IDT register.
#include "platform/HwAccess.h"

namespace sip {

namespace {

// The volatile pointer makes the compiler emit each access made through it, at the width of T, so
// reads with side effects are neither merged nor dropped. The caller supplies an address aligned
// for T.
template <typename T>
volatile T *Register(uint32_t address) {
  return reinterpret_cast<volatile T *>(static_cast<uintptr_t>(address));
}

constexpr uint32_t FlagsInterruptEnable = 1u << 9;

// Packing keeps base at offset 2, where sidt stores it; natural alignment would move it to offset
// 4 and grow the struct to eight bytes.
struct __attribute__((packed)) DescriptorTableRegister {
  uint16_t limit;
  uint32_t base;
};
static_assert(sizeof(DescriptorTableRegister) == 6, "sidt stores six bytes");

}  // namespace

uint8_t MmioRead8(uint32_t address) {
  return *Register<uint8_t>(address);
}

uint16_t MmioRead16(uint32_t address) {
  return *Register<uint16_t>(address);
}

uint32_t MmioRead32(uint32_t address) {
  return *Register<uint32_t>(address);
}

void MmioWrite8(uint32_t address, uint8_t value) {
  *Register<uint8_t>(address) = value;
}

void MmioWrite16(uint32_t address, uint16_t value) {
  *Register<uint16_t>(address) = value;
}

void MmioWrite32(uint32_t address, uint32_t value) {
  *Register<uint32_t>(address) = value;
}

uint8_t IoRead8(uint16_t port) {
  uint8_t value;
  // The "Nd" constraint allows an immediate for a constant port up to 255 and otherwise uses DX.
  // The memory clobber keeps the compiler from moving memory accesses across the port access.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

uint16_t IoRead16(uint16_t port) {
  uint16_t value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

uint32_t IoRead32(uint16_t port) {
  uint32_t value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void IoWrite8(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void IoWrite32(uint16_t port, uint32_t value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

uint64_t ReadMsr(uint32_t index) {
  uint32_t low;
  uint32_t high;
  __asm__ __volatile__("rdmsr" : "=a"(low), "=d"(high) : "c"(index) : "memory");
  // rdmsr returns its halves in EDX:EAX. The high half is widened before the shift, since shifting
  // a 32-bit value by 32 is undefined; high 1 and low 2 give 0x100000002.
  return (static_cast<uint64_t>(high) << 32) | low;
}

void WriteMsr(uint32_t index, uint64_t value) {
  const uint32_t low = static_cast<uint32_t>(value);
  const uint32_t high = static_cast<uint32_t>(value >> 32);
  __asm__ __volatile__("wrmsr" : : "c"(index), "a"(low), "d"(high) : "memory");
}

// The image engine hooks the cli and sti instructions themselves, so the
// flag is read from the pushed flags and changed only by cli/sti.
bool DisableInterruptsSaveState() {
  uint32_t flags;
  // The flags are pushed before cli runs; in the other order the saved interrupt bit would read as
  // clear every time. The pop balances the stack within the same statement.
  __asm__ __volatile__("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
  return (flags & FlagsInterruptEnable) != 0;
}

void RestoreInterruptState(bool enabled) {
  // Passing false executes cli instead of doing nothing, so the flag ends in the saved state even
  // if interrupts were enabled in between.
  if (enabled) {
    __asm__ __volatile__("sti" : : : "memory");
    return;
  }
  __asm__ __volatile__("cli" : : : "memory");
}

uintptr_t ReadIdtBase() {
  DescriptorTableRegister idtr;
  __asm__ __volatile__("sidt %0" : "=m"(idtr) : : "memory");
  return idtr.base;
}

}  // namespace sip
