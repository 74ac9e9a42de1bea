#include "patching/length.h"

#include <cstddef>
#include <cstring>

// A table-driven length decoder for 64-bit code: legacy prefixes and REX, the one-byte map, the
// 0F map, the 0F 38 / 0F 3A maps, and VEX / EVEX. It measures, it does not validate: every byte
// sequence gets a length of at least 1. Displacement and immediate bytes are counted, never read.

namespace {

constexpr std::uint8_t kPrefixes[] = {0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E,
                                      0x26, 0x64, 0x65, 0x66, 0x67};

constexpr std::uint8_t kOneByteImm8[] = {0x6A, 0x6B, 0x80, 0x82, 0x83, 0xA8, 0xC0,
                                         0xC1, 0xC6, 0xCD, 0xD4, 0xD5, 0xEB};

constexpr std::uint8_t kOneByteImmFull[] = {0x68, 0x69, 0x81, 0xA9, 0xC7, 0xE8, 0xE9};

constexpr std::uint8_t kOneByteModRM[] = {0x62, 0x63, 0x69, 0x6B, 0xC0, 0xC1, 0xC4, 0xC5, 0xC6,
                                          0xC7, 0xD0, 0xD1, 0xD2, 0xD3, 0xF6, 0xF7, 0xFE, 0xFF};

constexpr std::uint8_t kTwoByteModRM[] = {0x0D, 0xA3, 0xA4, 0xA5, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// 0F A4, AC, BA, C2, C4, C5, C6 take an 8-bit immediate: bit (c - A4) of this mask.
constexpr std::uint64_t kTwoByteImm8Mask = 0x740400101;

// VEX / EVEX opcodes of the 0F map that take an 8-bit immediate, besides 70-73.
constexpr std::uint8_t kVexTwoByteImm8[] = {0xC2, 0xC4, 0xC5, 0xC6};

// After this many prefix bytes only REX bytes still count as prefixes.
constexpr int kPrefixTableLimit = 14;

template <std::size_t N>
bool InTable(const std::uint8_t (&table)[N], std::uint8_t value) {
  for (std::uint8_t entry : table) {
    if (entry == value) return true;
  }
  return false;
}

bool IsRex(std::uint8_t value) { return (value & 0xF0) == 0x40; }

// The bytes after a ModRM byte: an optional SIB byte and the displacement.
int ModRMTail(const std::uint8_t* modrm) {
  const int mod = modrm[0] >> 6;
  const int rm = modrm[0] & 7;
  if (mod == 3) return 0;
  int length = 0;
  if (rm == 4) length += 1;
  if (mod == 1) {
    length += 1;
  } else if (mod == 2) {
    length += 4;
  } else if (rm == 5) {
    length += 4;  // RIP-relative
  } else if (rm == 4 && (modrm[1] & 7) == 5) {
    length += 4;  // SIB without a base register
  }
  return length;
}

// reg field 0 or 1 of the ModRM byte that follows F6 / F7 (the TEST forms).
bool IsTestForm(const std::uint8_t* modrm) { return (modrm[0] & 0x30) == 0; }

// VEX (C5: two bytes, C4: three bytes) and EVEX (62: four bytes), then the opcode and a ModRM.
// In 64-bit code these bytes always begin VEX / EVEX: LES, LDS and BOUND do not exist there.
int VexLength(const std::uint8_t* p) {
  int payload;
  int map;
  if (p[0] == 0xC5) {
    payload = 1;
    map = 1;
  } else if (p[0] == 0xC4) {
    payload = 2;
    map = p[1] & 0x1F;
  } else {
    payload = 3;
    map = p[1] & 0x07;
  }
  const std::uint8_t opcode = p[1 + payload];
  int length = 1 + payload + 1;
  // VZEROUPPER / VZEROALL are the one VEX form without a ModRM byte.
  if (p[0] != 0x62 && map == 1 && opcode == 0x77) return length;
  const std::uint8_t* modrm = p + length;
  length += 1 + ModRMTail(modrm);
  if (map == 3 || (map == 1 && ((opcode & 0xFC) == 0x70 || InTable(kVexTwoByteImm8, opcode)))) {
    length += 1;
  }
  return length;
}

}  // namespace

int InstructionLength(const std::uint8_t* address) {
  const std::uint8_t* p = address;
  bool operandSize = false;
  bool addressSize = false;
  bool rexW = false;
  int prefixes = 0;
  for (;; ++p, ++prefixes) {
    const std::uint8_t b = *p;
    if (IsRex(b)) {
      if (b & 0x08) rexW = true;
    } else if (prefixes < kPrefixTableLimit && InTable(kPrefixes, b)) {
      if (b == 0x66) operandSize = true;
      if (b == 0x67) addressSize = true;
    } else {
      break;
    }
  }

  const std::uint8_t op = *p;
  if (op == 0xC4 || op == 0xC5 || op == 0x62) return prefixes + VexLength(p);

  const int fullSize = rexW ? 4 : operandSize ? 2 : 4;
  int opcodeBytes;
  bool hasModRM;
  int immediate;

  if (op != 0x0F) {
    const int hi = op >> 4;
    const int lo = op & 0x0F;
    opcodeBytes = 1;
    if ((hi == 0xE || hi == 0xB) && lo < 8) {
      immediate = 1;
    } else if (hi == 7) {
      immediate = 1;
    } else if (hi < 4 && (op & 7) == 4) {
      immediate = 1;
    } else if (op == 0xF6 && IsTestForm(p + 1)) {
      immediate = 1;
    } else if (InTable(kOneByteImm8, op)) {
      immediate = 1;
    } else if (op == 0xC2 || op == 0xCA) {
      immediate = 2;
    } else if (op == 0xC8) {
      immediate = 3;
    } else if (hi < 4 && (op & 7) == 5) {
      immediate = fullSize;
    } else if (op >= 0xB8 && op <= 0xBF) {
      immediate = rexW ? 8 : operandSize ? 2 : 4;  // MOV r, imm: the one 8-byte immediate
    } else if (op == 0xF7 && IsTestForm(p + 1)) {
      immediate = fullSize;
    } else if (InTable(kOneByteImmFull, op)) {
      immediate = fullSize;
    } else if (op >= 0xA0 && op <= 0xA3) {
      immediate = addressSize ? 4 : 8;  // MOV with a direct memory address
    } else if (op == 0x9A || op == 0xEA) {
      immediate = operandSize ? 4 : 6;  // far pointer
    } else {
      immediate = 0;
    }
    hasModRM = InTable(kOneByteModRM, op) || (hi < 4 && (lo & 0x04) == 0) || hi == 8 ||
               (op >= 0xD8 && op <= 0xDF);
  } else {
    const std::uint8_t c = p[1];
    if (c == 0x38 || c == 0x3A) {
      opcodeBytes = 3;
      hasModRM = true;
      immediate = c == 0x3A ? 1 : 0;
    } else {
      opcodeBytes = 2;
      const unsigned fromA4 = static_cast<unsigned>(c) - 0xA4u;
      if ((c & 0xF0) == 0x80) {
        immediate = 4;
      } else if ((c & 0xFC) == 0x70) {
        immediate = 1;
      } else if (fromA4 < 64 && ((kTwoByteImm8Mask >> fromA4) & 1)) {
        immediate = 1;
      } else {
        immediate = 0;
      }
      hasModRM = InTable(kTwoByteModRM, c) || c <= 0x03 || (c >= 0x10 && c <= 0x2F) ||
                 (c >= 0x40 && c <= 0x7F && c != 0x77) || (c >= 0x90 && c <= 0x9F) ||
                 (c >= 0xB0 && c <= 0xC7) || c >= 0xD0;
    }
  }

  int length = prefixes + opcodeBytes + immediate;
  if (hasModRM) length += 1 + ModRMTail(p + opcodeBytes);
  return length;
}

// The decoder reads the bytes of one instruction, and a run of REX bytes as far as it goes: it is
// given a copy of what may be read, zeros behind it, which end any such run.
int InstructionLengthWithin(const std::uint8_t* address, const std::uint8_t* end) {
  constexpr std::ptrdiff_t kWindow = 64;  // far more than the 15 bytes an instruction may have
  const std::ptrdiff_t available = end - address;
  if (available <= 0) return 0;
  const std::ptrdiff_t copied = available < kWindow ? available : kWindow;
  std::uint8_t window[kWindow + 16] = {};
  std::memcpy(window, address, static_cast<std::size_t>(copied));
  const int length = InstructionLength(window);
  return length <= copied ? length : 0;
}
