// Lengths of IA-32 instructions (32-bit code segment), enough to count the
// instructions of a translated block without a hook on each of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// Bytes of the instruction at `code` (at most `available` bytes readable), or
// 0 when the bytes are not an instruction this decoder knows (the caller then
// cannot count by length).
unsigned InstructionLength(const uint8_t *code, size_t available);

}  // namespace emu
