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

// VEX (C5: two bytes, C4: three bytes) and EVEX (62: four bytes), then the opcode and a ModRM,
// whose offset from p goes to modrmAt (0: none). In 64-bit code these bytes always begin VEX /
// EVEX: LES, LDS and BOUND do not exist there.
int VexLength(const std::uint8_t* p, int& modrmAt) {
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
    modrmAt = length;
    length += 1 + ModRMTail(modrm);
    if (map == 3 || (map == 1 && ((opcode & 0xFC) == 0x70 || InTable(kVexTwoByteImm8, opcode)))) {
        length += 1;
    }
    return length;
}

// The legacy prefixes and REX bytes before the opcode, and what they set.
struct Prefixes {
    int count = 0;
    bool operandSize = false;
    bool addressSize = false;
    bool rexW = false;
};

Prefixes ReadPrefixes(const std::uint8_t* p) {
    Prefixes x;
    for (;; ++p, ++x.count) {
        const std::uint8_t b = *p;
        if (IsRex(b)) {
            if (b & 0x08) x.rexW = true;
        } else if (x.count < kPrefixTableLimit && InTable(kPrefixes, b)) {
            if (b == 0x66) x.operandSize = true;
            if (b == 0x67) x.addressSize = true;
        } else {
            return x;
        }
    }
}

// An opcode's own bytes, whether a ModRM byte follows them, and its immediate bytes.
struct Opcode {
    int bytes;
    bool hasModRM;
    int immediate;
};

int OneByteImmediate(const std::uint8_t* p, const Prefixes& x) {
    const std::uint8_t op = *p;
    const int hi = op >> 4;
    const int lo = op & 0x0F;
    const int fullSize = x.rexW ? 4 : x.operandSize ? 2 : 4;
    if ((hi == 0xE || hi == 0xB) && lo < 8) return 1;
    if (hi == 7) return 1;
    if (hi < 4 && (op & 7) == 4) return 1;
    if (op == 0xF6 && IsTestForm(p + 1)) return 1;
    if (InTable(kOneByteImm8, op)) return 1;
    if (op == 0xC2 || op == 0xCA) return 2;
    if (op == 0xC8) return 3;
    if (hi < 4 && (op & 7) == 5) return fullSize;
    if (op >= 0xB8 && op <= 0xBF)
        return x.rexW ? 8 : x.operandSize ? 2 : 4;  // MOV r, imm: the one 8-byte immediate
    if (op == 0xF7 && IsTestForm(p + 1)) return fullSize;
    if (InTable(kOneByteImmFull, op)) return fullSize;
    if (op >= 0xA0 && op <= 0xA3) return x.addressSize ? 4 : 8;  // MOV with a direct memory address
    if (op == 0x9A || op == 0xEA) return x.operandSize ? 4 : 6;  // far pointer
    return 0;
}

Opcode OneByteOpcode(const std::uint8_t* p, const Prefixes& x) {
    const std::uint8_t op = *p;
    const int hi = op >> 4;
    const int lo = op & 0x0F;
    const bool hasModRM = InTable(kOneByteModRM, op) || (hi < 4 && (lo & 0x04) == 0) || hi == 8 ||
                          (op >= 0xD8 && op <= 0xDF);
    return {1, hasModRM, OneByteImmediate(p, x)};
}

// p at the 0F escape byte.
Opcode TwoByteOpcode(const std::uint8_t* p) {
    const std::uint8_t c = p[1];
    if (c == 0x38 || c == 0x3A) return {3, true, c == 0x3A ? 1 : 0};
    const unsigned fromA4 = static_cast<unsigned>(c) - 0xA4u;
    int immediate = 0;
    if ((c & 0xF0) == 0x80) {
        immediate = 4;
    } else if ((c & 0xFC) == 0x70) {
        immediate = 1;
    } else if (fromA4 < 64 && ((kTwoByteImm8Mask >> fromA4) & 1)) {
        immediate = 1;
    }
    const bool hasModRM = InTable(kTwoByteModRM, c) || c <= 0x03 || (c >= 0x10 && c <= 0x2F) ||
                          (c >= 0x40 && c <= 0x7F && c != 0x77) || (c >= 0x90 && c <= 0x9F) ||
                          (c >= 0xB0 && c <= 0xC7) || c >= 0xD0;
    return {2, hasModRM, immediate};
}

// mod 00, r/m 101: a 32-bit displacement from the instruction's end follows the ModRM byte.
bool IsRipRelative(std::uint8_t modrm) { return (modrm & 0xC7) == 0x05; }

// Jcc, JMP short, LOOP and JRCXZ (rel8); CALL, JMP and XBEGIN (rel32, or rel16 with 66); Jcc
// near (0F 80 to 8F).
bool IsRelativeBranch(const std::uint8_t* op) {
    if (op[0] == 0x0F) return (op[1] & 0xF0) == 0x80;
    return (op[0] >= 0x70 && op[0] <= 0x7F) || (op[0] >= 0xE0 && op[0] <= 0xE3) || op[0] == 0xEB ||
           op[0] == 0xE8 || op[0] == 0xE9 || (op[0] == 0xC7 && op[1] == 0xF8);
}

// The length, and where the relative operand lies if the caller asks.
int Measure(const std::uint8_t* address, RelativeOperand* relative) {
    const Prefixes x = ReadPrefixes(address);
    const std::uint8_t* p = address + x.count;
    const std::uint8_t op = *p;
    if (op == 0xC4 || op == 0xC5 || op == 0x62) {
        int modrmAt = 0;
        const int length = x.count + VexLength(p, modrmAt);
        if (relative != nullptr && modrmAt != 0 && IsRipRelative(p[modrmAt]))
            *relative = {x.count + modrmAt + 1, 4};
        return length;
    }
    const Opcode opcode = op == 0x0F ? TwoByteOpcode(p) : OneByteOpcode(p, x);
    int length = x.count + opcode.bytes + opcode.immediate;
    if (opcode.hasModRM) length += 1 + ModRMTail(p + opcode.bytes);
    if (relative != nullptr) {
        if (opcode.hasModRM && IsRipRelative(p[opcode.bytes])) {
            *relative = {x.count + opcode.bytes + 1, 4};
        } else if (IsRelativeBranch(p)) {
            *relative = {length - opcode.immediate, opcode.immediate};
        }
    }
    return length;
}

}  // namespace

int InstructionLength(const std::uint8_t* address) { return Measure(address, nullptr); }

RelativeOperand RelativeOperandOf(const std::uint8_t* address) {
    RelativeOperand relative;
    Measure(address, &relative);
    return relative;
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
