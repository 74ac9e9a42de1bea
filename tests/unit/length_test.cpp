/*
 * Checks an x86-64 instruction length decoder against hand-written bytes, together with a bounded
 * variant and a lookup of the operand that counts from the instruction's end. Most tables take one
 * path: text becomes readable bytes plus a total, the bytes go into a block of their own size, and
 * the decoder's answer is compared with the total. A sweep over opcode values checks bounds
 * instead of exact lengths. The bounded variant is tried on each shortened form of an instruction,
 * and the operand lookup on bytes marked with brackets. The tests share no mutable state, so their
 * order does not matter.
 */
#include "patching/length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A case's bytes: hexadecimal bytes the decoder may read (prefixes, opcode, ModRM, SIB), then
// "+N" for N displacement or immediate bytes it must count without reading. The expected length
// is the total. Only the readable bytes are allocated, so an over-read shows under ASan.
struct Case {
  const char* what;
  // "48 C7 44 24 +5" has REX, opcode, ModRM and SIB to read, then a disp8 and an imm32 to count,
  // so the expected length is 9.
  const char* bytes;
};

struct Parsed {
  std::vector<std::uint8_t> readable;
  // Includes the "+N" bytes, so it can exceed readable.size(): "8B 84 24 +4" gives three readable
  // bytes and a length of 7.
  int length = 0;
};

// Splits on whitespace, so each byte needs its own token. A token that starts with no valid number
// makes std::stoi or std::stoul throw, which fails the test instead of skipping the case.
Parsed Parse(const char* text) {
  Parsed parsed;
  std::istringstream tokens(text);
  std::string token;
  while (tokens >> token) {
    // Indexing the first character is valid because a successful extraction never yields an empty
    // string.
    if (token[0] == '+') {
      parsed.length += std::stoi(token.substr(1));
    } else {
      parsed.readable.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
      parsed.length += 1;
    }
  }
  return parsed;
}

// Uses EXPECT, not ASSERT, so one wrong row does not hide the results of the rows after it.
void ExpectLengths(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.bytes);
    // Growth by push_back may leave a block larger than the contents. With three bytes in a block
    // of four, a read one too far would still land in allocated memory and could pass unnoticed.
    const std::vector<std::uint8_t> exact(parsed.readable);  // a copy holds no spare capacity
    // The decoder gets a start pointer and no end, so it has to stop by itself once prefixes,
    // opcode, ModRM and SIB have settled the length.
    EXPECT_EQ(InstructionLength(exact.data()), parsed.length) << c.what << ": " << c.bytes;
  }
}

// Operand size drives many of these rows. 66 shrinks an imm32 to an imm16, but REX.W wins over 66,
// so "66 48 C7 C0" still takes four bytes and measures 8. REX.W widens the immediate to eight
// bytes for B8 to BF, while 81, 05 and C7 keep four. "C7 05 +8" is a disp32 followed by an imm32.
TEST(InstructionLength, MeasuresTypicalGameCode) {
  ExpectLengths({
      {"nop", "90"},
      {"ret", "C3"},
      {"mov rax, [rbp-0x68]", "48 8B 45 +1"},
      {"mov r9d, [rbp+0xB0]", "44 8B 8D +4"},
      {"mov r9d, imm32", "41 B9 +4"},
      {"mov [rsp+0x48], r12", "4C 89 64 24 +1"},
      {"mov rax, imm64", "48 B8 +8"},
      {"mov qword [rsp+0x68], imm32", "48 C7 44 24 +5"},
      {"sub rsp, imm32", "48 81 EC +4"},
      {"add rax, imm32", "48 05 +4"},
      {"add ax, imm16", "66 05 +2"},
      {"mov rax, imm32 with 66 and REX.W", "66 48 C7 C0 +4"},
      {"mov dword [rip+d], imm32", "C7 05 +8"},
      {"mov eax, [abs32] through SIB", "8B 04 25 +4"},
      {"mov rax, gs:[0x30]", "65 48 8B 04 25 +4"},
      {"test cl, imm8", "F6 C1 +1"},
      {"neg cl", "F6 D9"},
      {"ret imm16", "C2 +2"},
      {"enter imm16, imm8", "C8 +3"},
      {"mov eax, [moffs64]", "A1 +8"},
      {"mov eax, [moffs32]", "67 A1 +4"},
      {"call rel32", "E8 +4"},
      {"call with 66", "66 E8 +2"},
      {"je rel32", "0F 84 +4"},
      {"nop dword [rax+rax+0]", "0F 1F 44 00 +1"},
      {"nop word [rax+rax+0]", "66 0F 1F 84 00 +4"},
      {"movss xmm0, [rax+0x14]", "F3 0F 10 40 +1"},
      {"palignr xmm0, xmm1, imm8", "66 0F 3A 0F C1 +1"},
      {"pshufb mm0, mm1", "0F 38 00 C1"},
      {"bt eax, imm8", "0F BA E0 +1"},
      {"bswap eax", "0F C8"},
      {"cpuid", "0F A2"},
      {"emms", "0F 77"},
      {"rdtsc", "0F 31"},
      {"syscall", "0F 05"},
      {"lock cmpxchg [rip+d], rcx", "F0 48 0F B1 0D +4"},
  });
}

// For F6 and F7 the opcode alone does not settle the length: bits 3 to 5 of ModRM do. F6 C8 has 1
// there and takes an imm8, while F6 10 has 2 and takes none. The A0 to A3 address follows the
// address size, so 67 cuts it from eight bytes to four and 66 leaves it alone. A far pointer is an
// offset plus a two-byte selector, and 66 shortens just the offset: 4+2 becomes 2+2.
TEST(InstructionLength, OneByteImmediatesFollowTheirRules) {
  ExpectLengths({
      {"loop rel8", "E2 +1"},
      {"in al, imm8", "E4 +1"},
      {"out imm8, eax", "E7 +1"},
      {"mov bl, imm8", "B3 +1"},
      {"mov r8b, imm8", "41 B0 +1"},
      {"jo rel8", "70 +1"},
      {"jg rel8", "7F +1"},
      {"add al, imm8", "04 +1"},
      {"cmp al, imm8", "3C +1"},
      {"test byte [rax], imm8", "F6 00 +1"},
      {"F6 with reg 1 is measured as test", "F6 C8 +1"},
      {"not byte [rax]", "F6 10"},
      {"idiv byte [rbp+d8]", "F6 7D +1"},
      {"push imm8", "6A +1"},
      {"imul eax, ecx, imm8", "6B C1 +1"},
      {"add byte [rcx], imm8", "80 01 +1"},
      {"82 is measured like 80", "82 C0 +1"},
      {"cmp dword [rsp+8], imm8", "83 7C 24 +2"},
      {"test al, imm8", "A8 +1"},
      {"shl eax, imm8", "C1 E0 +1"},
      {"rol byte [rip+d], imm8", "C0 05 +5"},
      {"mov byte [rax], imm8", "C6 00 +1"},
      {"xabort imm8", "C6 F8 +1"},
      {"int imm8", "CD +1"},
      {"D4 with imm8", "D4 +1"},
      {"D5 with imm8", "D5 +1"},
      {"jmp rel8", "EB +1"},
      {"retf imm16", "CA +2"},
      {"adc eax, imm32", "15 +4"},
      {"cmp eax, imm32", "3D +4"},
      {"cmp ax, imm16", "66 3D +2"},
      {"REX.W outweighs 66: cmp rax, imm32", "66 48 3D +4"},
      {"mov edi, imm32", "BF +4"},
      {"mov di, imm16", "66 BF +2"},
      {"mov r15, imm64", "49 BF +8"},
      {"REX.W outweighs 66: mov rax, imm64", "48 66 B8 +8"},
      {"test dword [rax], imm32", "F7 00 +4"},
      {"F7 with reg 1 is measured as test", "F7 C9 +4"},
      {"test word [rax], imm16", "66 F7 00 +2"},
      {"neg dword [rax]", "F7 18"},
      {"div rcx", "48 F7 F1"},
      {"push imm32", "68 +4"},
      {"push imm16", "66 68 +2"},
      {"imul eax, [rax], imm32", "69 00 +4"},
      {"imul ax, [rax], imm16", "66 69 00 +2"},
      {"and dword [rsp+0x10], imm32", "81 64 24 +5"},
      {"test eax, imm32", "A9 +4"},
      {"mov dword [rax], imm32", "C7 00 +4"},
      {"xbegin rel32", "C7 F8 +4"},
      {"jmp rel32", "E9 +4"},
      {"mov al, [moffs64]", "A0 +8"},
      {"mov [moffs64], rax", "48 A3 +8"},
      {"mov [moffs32], al", "67 A2 +4"},
      {"far call, ptr16:32", "9A +6"},
      {"far jmp, ptr16:16", "66 EA +4"},
      {"A0-A3 address: 66 does not shorten it", "66 A1 +8"},
      {"pushfq", "9C"},
      {"int3", "CC"},
      {"push rbp", "55"},
      {"pop r12", "41 5C"},
      {"xchg eax, ecx", "91"},
      {"stosb with rep", "F3 AA"},
      {"movsq with rep", "F3 48 A5"},
      {"hlt", "F4"},
  });
}

// No row here has an immediate, so the length is prefixes, opcode, ModRM and whatever ModRM calls
// for. In "DF AC 24 +4", AC is mod 2 with r/m 4, which adds a SIB byte and a disp32, 7 bytes in
// total.
TEST(InstructionLength, OneByteModRMForms) {
  ExpectLengths({
      {"add [rax], al", "00 00"},
      {"sub rcx, rdx", "48 29 D1"},
      {"xor ecx, [rsp+d8]", "33 4C 24 +1"},
      {"cmp [r8], r9", "4D 39 08"},
      {"movsxd rax, ecx", "48 63 C1"},
      {"test [rax], eax", "85 00"},
      {"lea rcx, [rip+d]", "48 8D 0D +4"},
      {"pop qword [rax]", "8F 00"},
      {"shl eax, 1", "D1 E0"},
      {"sar dword [rax], cl", "D3 38"},
      {"fld dword [rax]", "D9 00"},
      {"fstp st1", "DD D9"},
      {"fild qword [rsp+d32]", "DF AC 24 +4"},
      {"inc byte [rax]", "FE 00"},
      {"call [rip+d]", "FF 15 +4"},
      {"jmp rax", "FF E0"},
      {"push qword [rbx+rcx*8]", "FF 34 CB"},
  });
}

// The opcode stays 8B so that a failure points at the addressing rules. Base 5 in the SIB byte
// means a disp32 without a base under mod 0 alone: "8B 04 8D" measures 7, but "8B 44 25" has mod 1
// and measures 4. The 67 rows use r/m 5, 4 and 6, where 16-bit addressing would give other
// lengths; in 64-bit mode 67 selects 32-bit addresses instead.
TEST(InstructionLength, ModRMSIBAndDisplacement) {
  ExpectLengths({
      {"mod 3: registers only", "8B C1"},
      {"mod 3 with rm 4: no SIB", "8B C4"},
      {"mod 0: [rax]", "8B 00"},
      {"mod 0, rm 5: RIP-relative", "8B 05 +4"},
      {"mod 0, rm 4: SIB", "8B 04 24"},
      {"mod 0, SIB base 5: no base, disp32", "8B 04 8D +4"},
      {"mod 1, SIB base 5: rbp base, disp8", "8B 44 25 +1"},
      {"mod 2, SIB base 5: rbp base, disp32", "8B 84 25 +4"},
      {"mod 1: disp8", "8B 40 +1"},
      {"mod 2: disp32", "8B 80 +4"},
      {"mod 1, rm 5: [rbp+d8]", "8B 45 +1"},
      {"mod 2, rm 4: SIB and disp32", "8B 84 24 +4"},
      {"67 keeps the 64-bit ModRM rules: RIP-relative", "67 8B 05 +4"},
      {"67 keeps the 64-bit ModRM rules: SIB and disp8", "67 8B 44 24 +1"},
      {"67 keeps the 64-bit ModRM rules: mod 0, rm 6", "67 8B 06"},
      {"67 keeps the 64-bit ModRM rules: mod 2, rm 6", "67 8B 86 +4"},
  });
}

// Neighbouring opcodes can differ by an immediate: 0F A4 takes an imm8, 0F A5 shifts by cl and
// takes none. A conditional jump keeps its four-byte offset under 66, unlike the E8 call measured
// earlier with two. In the rows here the 0F 3A opcodes carry an imm8 and the 0F 38 ones do not, so
// "66 0F 3A 0A 05 +5" is a disp32 plus that imm8.
TEST(InstructionLength, TwoAndThreeByteMaps) {
  ExpectLengths({
      {"jne rel32 with 66: still 4 bytes", "66 0F 85 +4"},
      {"jg rel32", "0F 8F +4"},
      {"pshufd xmm0, xmm1, imm8", "66 0F 70 C1 +1"},
      {"psrlw xmm0, imm8", "66 0F 71 D0 +1"},
      {"pslld xmm0, imm8", "66 0F 72 F0 +1"},
      {"psrldq xmm0, imm8", "66 0F 73 D8 +1"},
      {"pcmpeqb xmm0, xmm1", "66 0F 74 C1"},
      {"shld [rax], ecx, imm8", "0F A4 08 +1"},
      {"shld [rax], ecx, cl", "0F A5 08"},
      {"shrd eax, ecx, imm8", "0F AC C8 +1"},
      {"shrd eax, ecx, cl", "0F AD C8"},
      {"bts dword [rsp+d8], imm8", "0F BA 6C 24 +2"},
      {"btc [rax], ecx", "0F BB 08"},
      {"cmpps xmm0, xmm1, imm8", "0F C2 C1 +1"},
      {"movnti [rax], eax", "0F C3 00"},
      {"pinsrw xmm0, eax, imm8", "66 0F C4 C0 +1"},
      {"pextrw eax, xmm0, imm8", "66 0F C5 C0 +1"},
      {"shufps xmm0, xmm1, imm8", "0F C6 C1 +1"},
      {"cmpxchg16b [rax]", "48 0F C7 08"},
      {"prefetchw [rax]", "0F 0D 08"},
      {"bt [rax], ecx", "0F A3 08"},
      {"bts [rax], ecx", "0F AB 08"},
      {"ldmxcsr [rsp+d8]", "0F AE 54 24 +1"},
      {"imul eax, [rip+d]", "0F AF 05 +4"},
      {"sgdt [rax]", "0F 01 00"},
      {"xgetbv", "0F 01 D0"},
      {"lar eax, ecx", "0F 02 C1"},
      {"movups xmm0, [rax]", "0F 10 00"},
      {"endbr64", "F3 0F 1E FA"},
      {"cvttss2si eax, xmm0", "F3 0F 2C C0"},
      {"cmove eax, ecx", "0F 44 C1"},
      {"pxor xmm0, xmm0", "66 0F EF C0"},
      {"movq [rsp+d8], xmm0", "66 0F D6 44 24 +1"},
      {"vmread rax, rcx", "0F 78 C8"},
      {"sete al", "0F 94 C0"},
      {"movzx eax, byte [rax]", "0F B6 00"},
      {"popcnt rax, rcx", "F3 48 0F B8 C1"},
      {"xadd [rax], eax", "0F C1 00"},
      {"ud0 eax, eax", "0F FF C0"},
      {"ud2", "0F 0B"},
      {"0F 0F is measured without ModRM", "0F 0F"},
      {"sysret", "48 0F 07"},
      {"femms", "0F 0E"},
      {"wrmsr", "0F 30"},
      {"getsec", "0F 37"},
      {"0F 39", "0F 39"},
      {"0F 3F", "0F 3F"},
      {"push fs", "0F A0"},
      {"pop gs", "0F A9"},
      {"rsm", "0F AA"},
      {"0F A6", "0F A6"},
      {"bswap r15", "49 0F CF"},
      {"pmaddubsw xmm0, [rax+d32]", "66 0F 38 04 80 +4"},
      {"crc32 eax, byte [rax]", "F2 0F 38 F0 00"},
      {"movbe eax, [rip+d]", "0F 38 F0 05 +4"},
      {"roundss xmm0, [rip+d], imm8", "66 0F 3A 0A 05 +5"},
      {"pextrd [rsp+d8], xmm0, imm8", "66 0F 3A 16 44 24 +2"},
      {"pclmulqdq xmm0, xmm1, imm8", "66 0F 3A 44 C1 +1"},
  });
}

// The opcode map comes from the low bits of the byte after C4 or 62: E2 and F2 give 0F38, E3 and
// F3 give 0F3A. C5 has no such field and implies 0F. The map has to be known before an immediate
// is counted, because opcode 70 takes an imm8 in map 0F ("62 F1 7D 48 70 C1 +1") and none in 0F38
// ("62 F2 FD 48 70 C2").
TEST(InstructionLength, VexAndEvex) {
  ExpectLengths({
      {"vzeroupper: no ModRM", "C5 F8 77"},
      {"vzeroall with the 3-byte form: no ModRM", "C4 E1 7C 77"},
      {"vmovaps ymm0, ymm1", "C5 FC 28 C1"},
      {"vmovups ymm0, [rip+d]", "C5 FC 10 05 +4"},
      {"vmovdqu [rsp+d8], ymm0", "C5 FE 7F 44 24 +1"},
      {"vpshufd xmm0, xmm1, imm8", "C5 F9 70 C1 +1"},
      {"vpsrldq xmm0, xmm1, imm8", "C5 F9 73 D9 +1"},
      {"vcmpps ymm0, ymm1, ymm2, imm8", "C5 F4 C2 C2 +1"},
      {"vpinsrw xmm0, xmm1, eax, imm8", "C5 F1 C4 C0 +1"},
      {"vpextrw eax, xmm1, imm8", "C5 F9 C5 C1 +1"},
      {"vshufps xmm0, xmm1, xmm2, imm8", "C5 F0 C6 C2 +1"},
      {"vaddps ymm0, ymm0, ymm8: 3-byte VEX, map 0F", "C4 C1 7C 58 C0"},
      {"vpshufd xmm0, xmm8, imm8: 3-byte VEX, map 0F", "C4 C1 79 70 C0 +1"},
      {"vpbroadcastd ymm0, [rip+d]: map 0F38", "C4 E2 7D 58 05 +4"},
      {"vpermd ymm0, ymm1, [rsp+d8]: map 0F38", "C4 E2 75 36 44 24 +1"},
      {"tileloadd tmm0, [rax+rcx]: map 0F38", "C4 E2 7B 4B 04 08"},
      {"shlx rax, rcx, rdx: map 0F38, no immediate", "C4 E2 E9 F7 C1"},
      {"vinsertf128 ymm0, ymm0, xmm1, imm8: map 0F3A", "C4 E3 7D 18 C1 +1"},
      {"vpermq ymm0, [rax+d32], imm8: map 0F3A", "C4 E3 FD 00 80 +5"},
      {"rorx eax, ecx, imm8: map 0F3A", "C4 E3 7B F0 C1 +1"},
      {"vmovaps zmm0, zmm1", "62 F1 7C 48 28 C1"},
      {"vmovaps zmm0, [rsp+d8]: compressed disp8 is one byte", "62 F1 7C 48 28 44 24 +1"},
      {"vmovaps zmm0, [rsp+d32]", "62 F1 7C 48 28 84 24 +4"},
      {"vmovdqu32 zmm0, [rip+d]", "62 F1 7E 48 6F 05 +4"},
      {"vpshufd zmm0, zmm1, imm8", "62 F1 7D 48 70 C1 +1"},
      {"vcmpps k1, zmm0, zmm1, imm8", "62 F1 7C 48 C2 C9 +1"},
      {"vpshldvw zmm0, zmm0, zmm2: map 0F38 opcode 70, no immediate", "62 F2 FD 48 70 C2"},
      {"vpconflictd zmm0, zmm1: map 0F38 opcode C4, no immediate", "62 F2 7D 48 C4 C1"},
      {"valignd zmm0, zmm0, zmm1, imm8: map 0F3A", "62 F3 7D 48 03 C1 +1"},
      {"vaddph zmm0, zmm1, zmm2: map 5", "62 F5 74 48 58 C2"},
      {"vfmadd132ph zmm0, zmm1, zmm2: map 6", "62 F6 75 48 98 C2"},
      {"prefixes before VEX are counted", "67 C5 F8 10 00"},
  });
}

// At most 14 legacy prefixes are consumed, and REX bytes do not use up that number. Fourteen F3
// bytes, then 48 B8 and eight immediate bytes, measure 24, so the processor's limit of 15 bytes is
// not applied here. REX.W and 66 take effect in either order: "48 66 C7 C0" keeps a four-byte
// immediate and measures 8.
TEST(InstructionLength, Prefixes) {
  ExpectLengths({
      {"every prefix of the table", "F0 F2 F3 2E 36 3E 26 64 65 66 67 48 01 00"},
      {"REX before 66 still sets REX.W", "48 66 C7 C0 +4"},
      {"66 after REX still sets the operand size", "41 66 C7 C0 +2"},
      {"several REX bytes", "40 41 48 B8 +8"},
      {"14 prefixes, then the opcode", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 90"},
      {"the 15th 66 is no prefix: it is the opcode", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66"},
      {"REX still counts after 14 prefixes", "F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 F3 48 B8 +8"},
      {"REX.W after 14 prefixes", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 48 81 C0 +4"},
      {"operand size from a 66 within the first 14", "2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 66 B8 +2"},
  });
}

// Every opcode of every map, with ModRM and SIB bytes of each kind, measures at least 1 byte and
// no more than its forms allow.
TEST(InstructionLength, EveryByteSequenceAdvances) {
  // The VEX and EVEX forms need no lead of their own, since op itself passes through C4, C5 and
  // 62.
  const std::vector<std::vector<std::uint8_t>> leads = {{}, {0x66}, {0x48}, {0x67}, {0x0F},
                                                        {0x0F, 0x38}, {0x0F, 0x3A}};
  // In order: plain memory, SIB, RIP-relative, SIB with disp8, SIB with disp32, registers with reg
  // 0, and registers with reg 7. The last two separate group opcodes whose immediate depends on
  // reg, such as F6.
  const std::uint8_t modrms[] = {0x00, 0x04, 0x05, 0x44, 0x84, 0xC0, 0xF8};
  // Base 0 adds nothing, while base 5 adds a disp32 under mod 0.
  const std::uint8_t sibs[] = {0x00, 0x25};
  for (const auto& lead : leads) {
    for (int op = 0; op < 256; ++op) {
      for (std::uint8_t modrm : modrms) {
        for (std::uint8_t sib : sibs) {
          std::vector<std::uint8_t> bytes(lead);
          // The pair is repeated for the cases where earlier bytes change role. With op 66 and
          // ModRM byte 44, both are prefixes, the first sib byte becomes the opcode, and the
          // second pair supplies its ModRM and SIB.
          bytes.insert(bytes.end(), {static_cast<std::uint8_t>(op), modrm, sib, modrm, sib});
          // The decoder is given no end, so the zeros keep its reads inside the vector even when
          // op and the bytes after it turn out to be prefixes.
          bytes.resize(bytes.size() + 16, 0x00);
          const int length = InstructionLength(bytes.data());
          // A length of 0 would leave a caller that steps through code by adding lengths on the
          // same byte forever.
          EXPECT_GE(length, 1);
          // op and the ModRM byte may be prefixes themselves (66, 44); the longest form after
          // the prefixes is EVEX with SIB, disp32 and imm8: 12 bytes.
          EXPECT_LE(length, static_cast<int>(lead.size()) + 2 + 12)
              << std::hex << "lead size " << lead.size() << " op " << op << " modrm " << +modrm;
        }
      }
    }
  }
}

}  // namespace

// At the end of what may be read: each instruction laid in a buffer of exactly its own bytes, or of
// fewer. Under the host's AddressSanitizer a read past the buffer fails the test.
TEST(InstructionLengthWithin, ReadsNothingPastTheEnd) {
    // Hides the outer Case inside this test. Displacements and immediates are spelled out here,
    // because the whole instruction must lie inside the window and not just the bytes the decoder
    // reads.
    struct Case {
        const char* bytes;
        int length;
    } cases[] = {
        {"90", 1},
        {"F3 0F 11 91 38 03 00 00", 8},                   // movss [rcx+0x338], xmm2
        {"48 B8 88 77 66 55 44 33 22 11", 10},            // mov rax, imm64
        {"44 0F 29 7C 24 50", 6},                         // movaps [rsp+0x50], xmm15
        {"48 48 48 48 48 48 48 48 48 48 48 48 48 8B C0", 15},  // a run of REX bytes
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        std::istringstream hex(c.bytes);
        for (std::string b; hex >> b;) bytes.push_back(static_cast<std::uint8_t>(std::strtoul(b.c_str(), nullptr, 16)));
        // The loop below treats bytes.size() as the complete length, so a row whose text and
        // number disagree would test the wrong cut. ASSERT ends the test there.
        ASSERT_EQ(static_cast<int>(bytes.size()), c.length) << c.bytes;
        // Both ends are included: the 8-byte movss is tried with 0 to 8 bytes kept, expecting 0
        // eight times and then 8.
        for (std::size_t kept = 0; kept <= bytes.size(); ++kept) {
            // A heap block of exactly the bytes kept, so that one byte more is outside it.
            auto* block = new std::uint8_t[kept == 0 ? 1 : kept];
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept), block);
            // A cut instruction yields 0, not a partial length, even when the missing bytes are
            // just an immediate whose size is already known.
            const int expected = kept == bytes.size() ? c.length : 0;
            // EXPECT lets the loop go on to delete[] after a mismatch, where ASSERT would return
            // and leak the block.
            EXPECT_EQ(InstructionLengthWithin(block, block + kept), expected) << c.bytes << ", " << kept << " kept";
            delete[] block;
        }
    }
    // A run of REX bytes longer than any window of its own reads as no instruction at all.
    const std::vector<std::uint8_t> rex(100, 0x48);
    // Thirteen REX bytes before 8B C0 still measure 15 in the table above. Here no opcode ever
    // follows, and the result is 0, not the number of bytes scanned.
    EXPECT_EQ(InstructionLengthWithin(rex.data(), rex.data() + rex.size()), 0);
}

// Where the operand counted from the instruction's end lies: the bytes between [ and ] of each
// case (none marked: the instruction has none). These are the bytes a linker rewrites when it
// moves code, which the checker's proposals must not pin.
TEST(RelativeOperandOf, FindsBranchTargetsAndRipRelativeDisplacements) {
  const struct {
    const char* what;
    const char* bytes;
  } cases[] = {
      {"jne rel8", "75 [0A]"},
      {"jmp rel8", "EB [F0]"},
      {"loop rel8", "E2 [FE]"},
      {"jrcxz rel8", "E3 [10]"},
      {"call rel32", "E8 [11 22 33 44]"},
      {"jmp rel32", "E9 [00 01 00 00]"},
      {"jne rel32", "0F 85 [10 00 00 00]"},
      {"jg rel32 with 66: still 4 bytes", "66 0F 8F [10 00 00 00]"},
      {"xbegin rel32", "C7 F8 [10 00 00 00]"},
      {"mov ecx, [rip+x]", "8B 0D [FF 16 00 00]"},
      {"lea rax, [rip+x]", "48 8D 05 [BC 16 00 00]"},
      {"call [rip+x]", "FF 15 [10 20 00 00]"},
      {"mov dword [rip+x], 1: the immediate follows", "C7 05 [10 00 00 00] 01 00 00 00"},
      {"cmp byte [rip+x], 1", "80 3D [10 00 00 00] 01"},
      {"movss xmm15, [rip+x]: F3 and REX before", "F3 44 0F 10 3D [10 00 00 00]"},
      {"mov eax, [eip+x] (67)", "67 8B 05 [10 00 00 00]"},
      {"vmovaps ymm0, [rip+x] (VEX)", "C5 FC 28 05 [10 00 00 00]"},
      {"vpshufd xmm0, [rip+x], 1 (VEX, immediate)", "C5 F9 70 05 [10 00 00 00] 01"},
      {"vmovups zmm0, [rip+x] (EVEX)", "62 F1 7C 48 10 05 [10 00 00 00]"},
      {"mov eax, [rbp+disp32]", "8B 85 10 00 00 00"},
      {"mov eax, [disp32] through a SIB byte: absolute", "8B 04 25 10 00 00 00"},
      {"mov eax, ebp: mod 11, r/m 101", "8B C5"},
      {"mov rax, [moffs64]: absolute", "48 A1 00 10 00 40 01 00 00 00"},
      {"call rax", "FF D0"},
      {"jmp [rax]", "FF 20"},
      {"push imm32", "68 10 00 00 00"},
      {"mov ecx, imm32", "B9 00 00 00 01"},
      {"vzeroupper", "C5 F8 77"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes;
    // A case without brackets assigns neither field, so it is compared with RelativeOperand's
    // default values.
    RelativeOperand want;
    std::istringstream tokens(c.bytes);
    std::string token;
    while (tokens >> token) {
      if (token.front() == '[') {
        // Taken before the byte is appended, so it counts the bytes in front of the operand. In
        // "C7 05 [10 00 00 00] 01 00 00 00" it is 2.
        want.offset = static_cast<int>(bytes.size());
        // The bracket has to go before the conversion, since std::stoul throws on text that starts
        // with it.
        token.erase(0, 1);
      }
      // Tested after the opening bracket is removed, so a one-byte operand such as "[0A]" can open
      // and close in the same token.
      const bool last = token.back() == ']';
      if (last) token.pop_back();
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
      // Runs after push_back so that the closing byte is counted: in the C7 05 case bytes.size()
      // is then 6, and 6 - 2 gives a size of 4.
      if (last) want.size = static_cast<int>(bytes.size()) - want.offset;
    }
    const std::vector<std::uint8_t> exact(bytes);
    const RelativeOperand got = RelativeOperandOf(exact.data());
    // The distance counts from the instruction's end, not the operand's, so the length matters as
    // well. In the C7 05 case the operand ends at 6 but the base is 10, after the immediate.
    EXPECT_EQ(InstructionLength(exact.data()), static_cast<int>(exact.size())) << c.what;
    EXPECT_EQ(got.size, want.size) << c.what;
    // With no operand expected, the size is the whole answer and the offset is left unchecked.
    if (want.size != 0) {
      EXPECT_EQ(got.offset, want.offset) << c.what;
    }
  }
}
