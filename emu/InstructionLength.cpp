// IA-32 instruction lengths: prefixes, one- and two-byte opcode maps, ModRM,
// SIB, displacement and immediate. The integer instruction set the module is
// built for (no SSE, MMX or x87 state is used, but x87 opcodes still decode).
#include "emu/InstructionLength.h"

namespace emu {

namespace {

// Immediate kinds.
enum Imm : uint8_t {
  None,
  Byte,
  Word,
  Full,     // 4 bytes, 2 with an operand-size prefix
  Far,      // ptr16:32 (6 bytes, 4 with an operand-size prefix)
  Moffs,    // 4 bytes, 2 with an address-size prefix
  Enter,    // imm16 + imm8
  Group3b,  // F6: imm8 for /0 and /1
  Group3z,  // F7: immz for /0 and /1
  // An opcode missing from the tables below. InstructionLength answers 0 for it, and countRange
  // then leaves the whole block undecoded.
  Bad
};

// What the opcode byte alone settles. The two Group3 kinds are paired with modrm = true, because
// they can only be resolved once the ModRM reg field is known.
struct Form {
  bool modrm;
  Imm imm;
};

// The prefix loop in InstructionLength takes prefixes and 0x0F goes to TwoByte, so none of these
// arrive here, although several would match a range or case below.
Form OneByte(uint8_t op) {
  // The arithmetic opcodes repeat in rows of eight, so the low three bits give the form: 0x3C & 7
  // is 4, cmp al with a one-byte immediate.
  if (op < 0x40) {
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
      case 3:
        return {true, None};
      case 4:
        return {false, Byte};
      case 5:
        return {false, Full};
      default:
        return {false, None};  // push/pop segment, BCD adjust
    }
  }
  // In a 32-bit segment 0x40 to 0x4F are inc and dec, not the REX prefixes of 64-bit code.
  if (op < 0x60) {
    return {false, None};
  }
  if (op >= 0x70 && op <= 0x7F) {
    return {false, Byte};
  }
  if (op >= 0x84 && op <= 0x8F) {
    return {true, None};
  }
  if (op >= 0x90 && op <= 0x99) {
    return {false, None};
  }
  if (op >= 0xB0 && op <= 0xB7) {
    return {false, Byte};
  }
  if (op >= 0xB8 && op <= 0xBF) {
    return {false, Full};
  }
  if (op >= 0xD8 && op <= 0xDF) {
    return {true, None};  // x87
  }
  switch (op) {
    case 0x60:
    case 0x61:
      return {false, None};
    case 0x62:
    case 0x63:
      return {true, None};
    case 0x68:
      return {false, Full};
    case 0x69:
      return {true, Full};
    case 0x6A:
      return {false, Byte};
    case 0x6B:
      return {true, Byte};
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
      return {false, None};
    case 0x80:
    case 0x82:
    // 0x83 sign-extends its immediate, so it stays one byte whatever the operand size.
    case 0x83:
      return {true, Byte};
    case 0x81:
      return {true, Full};
    case 0x9A:
      return {false, Far};
    case 0x9B:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
      return {false, None};
    // The address follows the opcode without ModRM, and its width follows prefix 0x67, not 0x66.
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
      return {false, Moffs};
    case 0xA8:
      return {false, Byte};
    case 0xA9:
      return {false, Full};
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF:
      return {false, None};
    case 0xC0:
    case 0xC1:
      return {true, Byte};
    case 0xC2:
    case 0xCA:
      return {false, Word};
    case 0xC3:
    case 0xC9:
    case 0xCB:
    case 0xCC:
    case 0xCE:
    case 0xCF:
      return {false, None};
    case 0xC4:
    case 0xC5:
      return {true, None};
    case 0xC6:
      return {true, Byte};
    case 0xC7:
      return {true, Full};
    case 0xC8:
      return {false, Enter};
    case 0xCD:
      return {false, Byte};
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
      return {true, None};
    case 0xD4:
    case 0xD5:
      return {false, Byte};
    case 0xD6:
    case 0xD7:
      return {false, None};
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3:
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEB:
      return {false, Byte};
    case 0xE8:
    case 0xE9:
      return {false, Full};
    case 0xEA:
      return {false, Far};
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
      return {false, None};
    case 0xF1:
    case 0xF4:
    case 0xF5:
      return {false, None};
    case 0xF6:
      return {true, Group3b};
    case 0xF7:
      return {true, Group3z};
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFD:
      return {false, None};
    case 0xFE:
    case 0xFF:
      return {true, None};
    // Only the prefix bytes 0x64 to 0x67, 0xF0, 0xF2 and 0xF3 are left for this case.
    default:
      return {false, Bad};
  }
}

// Takes the byte after 0x0F. An entry added here needs both fields right: a wrong length shifts
// the start of each later instruction that countRange finds in the block.
Form TwoByte(uint8_t op) {
  if (op >= 0x40 && op <= 0x4F) {
    return {true, None};  // cmovcc
  }
  if (op >= 0x80 && op <= 0x8F) {
    return {false, Full};  // jcc rel32
  }
  if (op >= 0x90 && op <= 0x9F) {
    return {true, None};  // setcc
  }
  if (op >= 0xC8 && op <= 0xCF) {
    return {false, None};  // bswap
  }
  if (op >= 0x18 && op <= 0x1F) {
    return {true, None};  // hints, multi-byte nop
  }
  switch (op) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
      return {true, None};
    case 0x06:
    case 0x08:
    case 0x09:
    case 0x0B:
      return {false, None};
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
      return {true, None};
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
      return {false, None};
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA8:
    case 0xA9:
      return {false, None};
    case 0xA3:
    case 0xA5:
    case 0xAB:
    case 0xAD:
    case 0xAF:
      return {true, None};
    case 0xA4:
    case 0xAC:
    case 0xBA:
      return {true, Byte};
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB7:
    case 0xB8:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF:
      return {true, None};
    case 0xC0:
    case 0xC1:
    case 0xC7:
      return {true, None};
    // The 0x38 and 0x3A escapes to the three-byte maps end here too.
    default:
      return {false, Bad};
  }
}

}  // namespace

// Walks prefixes, opcode, ModRM and SIB byte by byte, then adds displacement and immediate by size
// alone. For 66 C7 45 FC 34 12, three bytes are read, extra becomes 1 + 2, and the length is 6.
unsigned InstructionLength(const uint8_t *code, size_t available) {
  // The processor's own limit on an instruction, prefixes included.
  constexpr size_t MaxLength = 15;
  size_t at = 0;
  bool operand16 = false;
  bool address16 = false;
  // Each byte is read through here, so nothing past `available` is touched.
  auto next = [&](uint8_t *out) {
    if (at >= available || at >= MaxLength) {
      return false;
    }
    *out = code[at++];
    return true;
  };
  uint8_t op = 0;
  // Prefixes may come in any order and repeat; the loop leaves with `op` holding the first byte
  // that is not one.
  for (;;) {
    if (!next(&op)) {
      return 0;
    }
    if (op == 0x66) {
      operand16 = true;
    } else if (op == 0x67) {
      address16 = true;
    } else if (!(op == 0xF0 || op == 0xF2 || op == 0xF3 || op == 0x26 || op == 0x2E || op == 0x36 ||
                 op == 0x3E || op == 0x64 || op == 0x65)) {
      break;
    }
  }
  Form form{};
  if (op == 0x0F) {
    if (!next(&op)) {
      return 0;
    }
    form = TwoByte(op);
  } else {
    form = OneByte(op);
  }
  if (form.imm == Bad) {
    return 0;
  }
  size_t extra = 0;
  if (form.modrm) {
    uint8_t modrm = 0;
    if (!next(&modrm)) {
      return 0;
    }
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    // 16-bit addressing has no SIB byte, and its displacement without a base is rm 6, not rm 5.
    if (address16) {
      extra += mod == 1 ? 1 : mod == 2 ? 2 : (mod == 0 && rm == 6) ? 2 : 0;
    } else if (mod != 3) {
      // rm 4 stands for a SIB byte, not for ESP as the base.
      if (rm == 4) {
        uint8_t sib = 0;
        if (!next(&sib)) {
          return 0;
        }
        // Base 5 under mod 0 means a 32-bit displacement and no base: 8B 04 8D takes four more
        // bytes, 7 in all. Under mod 1 or 2 the line after this block adds the displacement
        // instead.
        if (mod == 0 && (sib & 7) == 5) {
          extra += 4;
        }
      }
      extra += mod == 1 ? 1 : mod == 2 ? 4 : (mod == 0 && rm == 5) ? 4 : 0;
    }
    // In group 3 only reg 0 and 1, the test forms, carry an immediate: F7 C0 is 6 bytes long, F7
    // D8 (neg eax) only 2.
    if (form.imm == Group3b) {
      form.imm = reg < 2 ? Byte : None;
    } else if (form.imm == Group3z) {
      form.imm = reg < 2 ? Full : None;
    }
  }
  switch (form.imm) {
    case Byte:
      extra += 1;
      break;
    case Word:
      extra += 2;
      break;
    case Full:
      extra += operand16 ? 2 : 4;
      break;
    // The two selector bytes stay; only the offset shrinks from 4 to 2.
    case Far:
      extra += operand16 ? 4 : 6;
      break;
    case Moffs:
      extra += address16 ? 2 : 4;
      break;
    case Enter:
      extra += 3;
      break;
    // Only None gets here: Bad has returned already and the Group3 kinds were replaced above.
    default:
      break;
  }
  at += extra;
  // Displacement and immediate were added without being read, so their end is checked here. B8
  // with 3 bytes available gives 5 and so 0; thus countRange never steps past the end of its
  // block.
  if (at > available || at > MaxLength) {
    return 0;
  }
  return static_cast<unsigned>(at);
}

}  // namespace emu
