// InstructionLength against a real disassembler, over the code of binaries on this machine:
// the executable sections of x86-64 ELF shared objects and of 64-bit PE DLLs.

#include "patching/length.h"

#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kElfDirectory = "/usr/lib/x86_64-linux-gnu";
constexpr const char* kPeDirectory = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

// Libraries with hand-written code (SSE to AVX-512, XOP, 3DNow!, PadLock), taken first, by the
// start of their file names.
constexpr const char* kHandWrittenCode[] = {
    "libc.so",      "libm.so",    "libmvec.so",  "libcrypto.so", "libgcrypt.so", "libgnutls.so",
    "libxvidcore.so", "libx264.so", "libdav1d.so", "libsodium.so", "libgmp.so"};

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kHandWrittenCap = 3 * kMiB;
constexpr std::size_t kFileCap = 512 * 1024;
constexpr std::size_t kElfBudget = 36 * kMiB;
constexpr std::size_t kPeBudget = 12 * kMiB;
// Zero bytes after each section's copy: measuring its last bytes reads inside the buffer. The
// disassembler is never given them.
constexpr std::size_t kPadding = 32;

struct CodeSection {
  std::string file;
  std::string name;
  std::vector<std::uint8_t> bytes;  // the section's bytes, then kPadding zero bytes
  std::size_t size = 0;             // the section's bytes only
};

// ---- reading ELF and PE section tables ------------------------------------------------------

class File {
 public:
  explicit File(const fs::path& path) : stream_(path, std::ios::binary) {
    if (stream_) {
      stream_.seekg(0, std::ios::end);
      size_ = static_cast<std::uint64_t>(stream_.tellg());
    }
  }

  // size bytes at offset, or an empty vector when they are not all in the file.
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint64_t size) {
    std::vector<std::uint8_t> bytes;
    if (!stream_ || offset > size_ || size > size_ - offset) return bytes;
    bytes.resize(size);
    stream_.seekg(static_cast<std::streamoff>(offset));
    stream_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!stream_) bytes.clear();
    return bytes;
  }

 private:
  std::ifstream stream_;
  std::uint64_t size_ = 0;
};

template <typename T>
T Get(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// A section that holds code: where it lies in the file.
struct SectionRef {
  std::uint64_t offset;
  std::uint64_t size;
  std::string name;
};

std::vector<SectionRef> ElfCodeSections(File& file) {
  std::vector<SectionRef> sections;
  const auto header = file.Read(0, 64);
  if (header.size() != 64 || std::memcmp(header.data(), "\x7F" "ELF", 4) != 0) return sections;
  constexpr std::uint8_t kClass64 = 2, kLittleEndian = 1;
  constexpr std::uint16_t kMachineX8664 = 62;
  if (header[4] != kClass64 || header[5] != kLittleEndian ||
      Get<std::uint16_t>(header, 18) != kMachineX8664) {
    return sections;
  }
  const auto shoff = Get<std::uint64_t>(header, 40);
  const auto shentsize = Get<std::uint16_t>(header, 58);
  const auto shnum = Get<std::uint16_t>(header, 60);
  const auto shstrndx = Get<std::uint16_t>(header, 62);
  if (shentsize < 64 || shnum == 0 || shstrndx >= shnum) return sections;
  const auto table = file.Read(shoff, std::uint64_t{shentsize} * shnum);
  if (table.empty()) return sections;
  const std::size_t strings = std::size_t{shstrndx} * shentsize;
  const auto names = file.Read(Get<std::uint64_t>(table, strings + 24),
                               Get<std::uint64_t>(table, strings + 32));
  constexpr std::uint32_t kProgBits = 1;
  constexpr std::uint64_t kExecInstr = 4;
  for (std::size_t i = 0; i < shnum; ++i) {
    const std::size_t at = i * shentsize;
    if (Get<std::uint32_t>(table, at + 4) != kProgBits) continue;
    if ((Get<std::uint64_t>(table, at + 8) & kExecInstr) == 0) continue;
    const auto nameOffset = Get<std::uint32_t>(table, at);
    std::string name;
    for (std::size_t n = nameOffset; n < names.size() && names[n] != 0; ++n) name += names[n];
    sections.push_back({Get<std::uint64_t>(table, at + 24), Get<std::uint64_t>(table, at + 32),
                        name});
  }
  return sections;
}

std::vector<SectionRef> PeCodeSections(File& file) {
  std::vector<SectionRef> sections;
  const auto dos = file.Read(0, 64);
  if (dos.size() != 64 || dos[0] != 'M' || dos[1] != 'Z') return sections;
  const auto peOffset = Get<std::uint32_t>(dos, 0x3C);
  const auto coff = file.Read(peOffset, 24);
  constexpr std::uint16_t kMachineAmd64 = 0x8664;
  if (coff.size() != 24 || std::memcmp(coff.data(), "PE\0\0", 4) != 0 ||
      Get<std::uint16_t>(coff, 4) != kMachineAmd64) {
    return sections;
  }
  const auto count = Get<std::uint16_t>(coff, 6);
  const auto optionalSize = Get<std::uint16_t>(coff, 20);
  constexpr std::size_t kSectionHeaderSize = 40;
  const auto table = file.Read(std::uint64_t{peOffset} + 24 + optionalSize,
                               std::uint64_t{count} * kSectionHeaderSize);
  if (table.empty()) return sections;
  constexpr std::uint32_t kMemExecute = 0x20000000;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * kSectionHeaderSize;
    if ((Get<std::uint32_t>(table, at + 36) & kMemExecute) == 0) continue;
    const auto virtualSize = Get<std::uint32_t>(table, at + 8);
    const auto rawSize = Get<std::uint32_t>(table, at + 16);
    std::string name(reinterpret_cast<const char*>(table.data() + at), 8);
    name.resize(std::strlen(name.c_str()));
    sections.push_back({Get<std::uint32_t>(table, at + 20),
                        virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize, name});
  }
  return sections;
}

// Reads the file's code sections, at most cap bytes in all; returns the bytes taken.
std::size_t TakeCode(const fs::path& path, bool pe, std::size_t cap,
                     std::vector<CodeSection>& out) {
  File file(path);
  std::size_t taken = 0;
  for (const SectionRef& ref : pe ? PeCodeSections(file) : ElfCodeSections(file)) {
    const std::uint64_t size = std::min<std::uint64_t>(ref.size, cap - taken);
    if (size == 0) break;
    CodeSection section;
    section.bytes = file.Read(ref.offset, size);
    if (section.bytes.empty()) continue;
    section.file = path.filename().string();
    section.name = ref.name;
    section.size = section.bytes.size();
    section.bytes.resize(section.size + kPadding, 0x00);
    taken += section.size;
    out.push_back(std::move(section));
  }
  return taken;
}

// Regular files of the directory (symbolic links resolved, each file once) whose names pass.
template <typename Filter>
std::vector<fs::path> Files(const char* directory, Filter keep) {
  std::set<fs::path> unique;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (!keep(name)) continue;
    const fs::path real = fs::canonical(entry.path(), error);
    if (!error && fs::is_regular_file(real, error)) unique.insert(real);
  }
  return {unique.begin(), unique.end()};
}

// The preferred files in full (up to their cap), then every k-th other file, spread over the
// sorted list, until the budget is spent.
std::vector<CodeSection> Collect(const std::vector<fs::path>& files,
                                 const std::vector<fs::path>& preferred, bool pe,
                                 std::size_t budget) {
  std::vector<CodeSection> sections;
  std::size_t taken = 0;
  for (const fs::path& path : preferred) {
    taken += TakeCode(path, pe, std::min(kHandWrittenCap, budget - taken), sections);
  }
  std::vector<fs::path> rest;
  for (const fs::path& path : files) {
    if (std::find(preferred.begin(), preferred.end(), path) == preferred.end()) rest.push_back(path);
  }
  // An even spread: about one in stride files fills the budget at kFileCap each.
  const std::size_t wanted = std::max<std::size_t>(1, (budget - taken) / kFileCap);
  const std::size_t stride = std::max<std::size_t>(1, rest.size() / wanted);
  for (std::size_t start = 0; start < stride && taken < budget; ++start) {
    for (std::size_t i = start; i < rest.size() && taken < budget; i += stride) {
      taken += TakeCode(rest[i], pe, std::min(kFileCap, budget - taken), sections);
    }
  }
  return sections;
}

// ---- the comparison --------------------------------------------------------------------------

// The instruction's prefixes as the processor reads them.
struct Shape {
  int prefixes = 0;
  bool operandSize = false;        // 66
  bool repne = false;              // F2
  bool rexW = false;               // of the REX byte right before the opcode
  bool rexBeforePrefix = false;    // a REX byte that another prefix follows, which is ignored
  const std::uint8_t* op = nullptr;
};

bool IsLegacyPrefix(std::uint8_t b) {
  for (std::uint8_t p : {0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0x66, 0x67}) {
    if (b == p) return true;
  }
  return false;
}

Shape ShapeOf(const std::uint8_t* bytes) {
  Shape shape;
  bool rexPending = false;
  for (;; ++shape.prefixes) {
    const std::uint8_t b = bytes[shape.prefixes];
    const bool rex = (b & 0xF0) == 0x40;
    if (!rex && !IsLegacyPrefix(b)) break;
    if (rexPending) shape.rexBeforePrefix = true;
    rexPending = rex;
    shape.rexW = rex && (b & 0x08);
    if (b == 0x66) shape.operandSize = true;
    if (b == 0xF2) shape.repne = true;
  }
  shape.op = bytes + shape.prefixes;
  return shape;
}

// SIB and displacement bytes after a ModRM byte, in 64-bit addressing.
int ModRMTail(const std::uint8_t* modrm) {
  const int mod = modrm[0] >> 6, rm = modrm[0] & 7;
  if (mod == 3) return 0;
  const int sib = rm == 4 ? 1 : 0;
  if (mod == 1) return sib + 1;
  if (mod == 2) return sib + 4;
  if (rm == 5 || (rm == 4 && (modrm[1] & 7) == 5)) return sib + 4;
  return sib;
}

struct Seen {
  const std::uint8_t* bytes;
  Shape shape;
  int reference;  // the disassembler's length
  int ours;
};

// A disagreement that is known and understood: a class of instructions named by its opcode
// bytes, the length the reference gives each of them and the length the decoder's rules give,
// both worked out by hand from the encoding. A disagreement is excused only when both lengths
// are the known ones, so a mistake of the decoder inside such a class still shows.
struct KnownDifference {
  const char* name;
  const char* example;  // bytes of one such instruction
  const char* why;
  bool (*matches)(const Seen&);
  int (*reference)(const Seen&);
  int (*rules)(const Seen&);
};

// Any REX byte among the prefixes with its W bit: the rules take W from each of them.
bool AnyRexW(const Seen& s) {
  for (int i = 0; i < s.shape.prefixes; ++i) {
    if ((s.bytes[i] & 0xF8) == 0x48) return true;
  }
  return false;
}

// One-byte opcodes whose immediate is full-size (2, 4 or for B8-BF 8 bytes by REX.W and 66),
// and whether they have a ModRM byte.
bool FullSizeImmediate(const std::uint8_t* op, bool& modrm) {
  const int o = op[0];
  modrm = o == 0x69 || o == 0x81 || o == 0xC7 || (o == 0xF7 && (op[1] & 0x30) == 0);
  return modrm || (o < 0x40 && (o & 7) == 5) || o == 0x68 || o == 0xA9 || (o >= 0xB8 && o <= 0xBF);
}

int FullSizeLength(const Seen& s, bool w) {
  const auto* op = s.shape.op;
  bool modrm = false;
  FullSizeImmediate(op, modrm);
  const bool wide = op[0] >= 0xB8 && op[0] <= 0xBF;
  const int immediate = w ? (wide ? 8 : 4) : s.shape.operandSize ? 2 : 4;
  return s.shape.prefixes + 1 + (modrm ? 1 + ModRMTail(op + 1) : 0) + immediate;
}

// The immediate of an EVEX instruction: map 3 (0F 3A) always has one, map 1 (0F) for the
// shifts and compares 70-73, C2, C4-C6.
int EvexImmediate(const std::uint8_t* op) {
  const int map = op[1] & 7;
  const int opcode = op[4];
  if (map == 3) return 1;
  if (map == 1 && ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 ||
                   (opcode >= 0xC4 && opcode <= 0xC6))) {
    return 1;
  }
  return 0;
}

const KnownDifference kKnownDifferences[] = {
    // Where the decoder's rules knowingly measure otherwise than the processor.
    {"3DNow! (0F 0F)", "0F 0F C1 BF",
     "measured as 0F 0F alone; 3DNow! has a ModRM and a trailing opcode byte",
     [](const Seen& s) { return s.shape.op[0] == 0x0F && s.shape.op[1] == 0x0F; },
     [](const Seen& s) { return s.shape.prefixes + 3 + ModRMTail(s.shape.op + 2) + 1; },
     [](const Seen& s) { return s.shape.prefixes + 2; }},
    {"XOP (8F, map 8 to 10)", "8F E8 78 C2 EC 0E",
     "measured as POP r/m; with a map field of 8 or more 8F begins an AMD XOP instruction",
     [](const Seen& s) {
       const int map = s.shape.op[1] & 0x1F;
       return s.shape.op[0] == 0x8F && map >= 8 && map <= 10;
     },
     [](const Seen& s) {
       const int map = s.shape.op[1] & 0x1F;
       const int immediate = map == 8 ? 1 : map == 10 ? 4 : 0;
       return s.shape.prefixes + 5 + ModRMTail(s.shape.op + 4) + immediate;
     },
     [](const Seen& s) { return s.shape.prefixes + 2 + ModRMTail(s.shape.op + 1); }},
    {"PadLock (0F A6, 0F A7)", "F3 0F A7 C8",
     "measured without ModRM; VIA's xcrypt, xsha, xstore and montmul take a register-form byte",
     [](const Seen& s) {
       const auto* op = s.shape.op;
       return op[0] == 0x0F && (op[1] == 0xA6 || op[1] == 0xA7) && op[2] >= 0xC0;
     },
     [](const Seen& s) { return s.shape.prefixes + 3; },
     [](const Seen& s) { return s.shape.prefixes + 2; }},
    {"MOV CR/DR (0F 20 to 23)", "0F 22 80",
     "the processor ignores mod, the operands are always registers; the rules add a displacement",
     [](const Seen& s) { return s.shape.op[0] == 0x0F && (s.shape.op[1] & 0xFC) == 0x20; },
     [](const Seen& s) { return s.shape.prefixes + 3; },
     [](const Seen& s) { return s.shape.prefixes + 3 + ModRMTail(s.shape.op + 2); }},
    {"EXTRQ / INSERTQ (66 or F2 0F 78)", "66 0F 78 C0 01 02",
     "AMD's SSE4a forms take two 8-bit immediates; the rules measure 0F 78 as VMREAD",
     [](const Seen& s) {
       return s.shape.op[0] == 0x0F && s.shape.op[1] == 0x78 && (s.shape.operandSize || s.shape.repne);
     },
     [](const Seen& s) { return s.shape.prefixes + 3 + ModRMTail(s.shape.op + 2) + 2; },
     [](const Seen& s) { return s.shape.prefixes + 3 + ModRMTail(s.shape.op + 2); }},
    {"66 with Jcc rel32 (0F 80 to 8F)", "66 0F 84 10 00",
     "the rules keep rel32 as Intel processors do; AMD processors and the reference take rel16",
     [](const Seen& s) {
       return s.shape.operandSize && !s.shape.rexW && s.shape.op[0] == 0x0F &&
              (s.shape.op[1] & 0xF0) == 0x80;
     },
     [](const Seen& s) { return s.shape.prefixes + 2 + 2; },
     [](const Seen& s) { return s.shape.prefixes + 2 + 4; }},
    {"REX before another prefix", "48 66 05 10 00",
     "the processor ignores a REX byte that another prefix follows; the rules keep its W bit",
     [](const Seen& s) {
       bool modrm = false;
       return s.shape.rexBeforePrefix && !s.shape.rexW && AnyRexW(s) &&
              FullSizeImmediate(s.shape.op, modrm);
     },
     [](const Seen& s) { return FullSizeLength(s, false); },
     [](const Seen& s) { return FullSizeLength(s, true); }},
    // Where the reference disassembler (capstone 4) differs from the processor.
    {"capstone 4: EVEX embedded rounding", "62 F2 F5 78 A8 E2",
     "capstone 4 counts a byte too many for the register form with EVEX.b; objdump agrees with the rules",
     [](const Seen& s) {
       const auto* op = s.shape.op;
       return op[0] == 0x62 && (op[3] & 0x10) && (op[5] >> 6) == 3;
     },
     [](const Seen& s) { return s.shape.prefixes + 7 + EvexImmediate(s.shape.op); },
     [](const Seen& s) { return s.shape.prefixes + 6 + EvexImmediate(s.shape.op); }},
    {"capstone 4: UD0 / UD1 (0F FF, 0F B9)", "0F B9 C0",
     "capstone 4 takes no ModRM; the processor manuals give both one, as the rules do",
     [](const Seen& s) { return s.shape.op[0] == 0x0F && (s.shape.op[1] == 0xFF || s.shape.op[1] == 0xB9); },
     [](const Seen& s) { return s.shape.prefixes + 2; },
     [](const Seen& s) { return s.shape.prefixes + 3 + ModRMTail(s.shape.op + 2); }},
};

constexpr std::size_t kKnownCount = std::size(kKnownDifferences);

// The first known difference that explains the disagreement, or kKnownCount.
std::size_t Explaining(const Seen& seen) {
  for (std::size_t k = 0; k < kKnownCount; ++k) {
    const KnownDifference& known = kKnownDifferences[k];
    if (known.matches(seen) && seen.reference == known.reference(seen) &&
        seen.ours == known.rules(seen)) {
      return k;
    }
  }
  return kKnownCount;
}

std::string Hex(const std::uint8_t* bytes, int count) {
  std::string text;
  char byte[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
    text += byte;
  }
  return text;
}

struct Tally {
  std::uint64_t compared = 0;
  std::uint64_t vex = 0;
  std::uint64_t evex = 0;
  std::uint64_t agreed = 0;
  std::uint64_t undecoded = 0;  // bytes the disassembler refused, stepped over one at a time
  std::uint64_t known[kKnownCount] = {};
  std::uint64_t unexpected = 0;
  std::vector<std::string> unexpectedExamples;
};

void Compare(const CodeSection& section, csh handle, cs_insn* insn, Tally& tally) {
  const std::uint8_t* code = section.bytes.data();
  std::size_t left = section.size;
  std::uint64_t address = 0;
  while (left > 0) {
    const std::uint8_t* at = code;
    if (!cs_disasm_iter(handle, &code, &left, &address, insn)) {
      ++code;
      --left;
      ++address;
      ++tally.undecoded;
      continue;
    }
    const Seen seen{at, ShapeOf(at), insn->size, InstructionLength(at)};
    ++tally.compared;
    tally.vex += seen.shape.op[0] == 0xC4 || seen.shape.op[0] == 0xC5;
    tally.evex += seen.shape.op[0] == 0x62;
    if (seen.ours == seen.reference) {
      ++tally.agreed;
      continue;
    }
    if (const std::size_t k = Explaining(seen); k < kKnownCount) {
      ++tally.known[k];
      continue;
    }
    ++tally.unexpected;
    if (tally.unexpectedExamples.size() < 20) {
      char line[512];
      std::snprintf(line, sizeof line, "%s %s+0x%llx: %s (%s %s) reference %d, ours %d",
                    section.file.c_str(), section.name.c_str(),
                    static_cast<unsigned long long>(at - section.bytes.data()),
                    Hex(at, seen.reference).c_str(), insn->mnemonic, insn->op_str, seen.reference,
                    seen.ours);
      tally.unexpectedExamples.push_back(line);
    }
  }
}

// The first file of the list whose name starts with each of the given names.
std::vector<fs::path> Named(const std::vector<fs::path>& files, const char* const* names,
                            std::size_t count) {
  std::vector<fs::path> found;
  for (std::size_t i = 0; i < count; ++i) {
    for (const fs::path& file : files) {
      if (file.filename().string().rfind(names[i], 0) == 0) {
        found.push_back(file);
        break;
      }
    }
  }
  return found;
}

TEST(InstructionLengthDiff, AgreesWithTheDisassemblerOverRealCode) {
  const auto elfFiles = Files(kElfDirectory, [](const std::string& name) {
    return name.find(".so") != std::string::npos;
  });
  const auto peFiles = Files(kPeDirectory, [](const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0;
  });
  const auto handWritten = Named(elfFiles, kHandWrittenCode, std::size(kHandWrittenCode));
  const auto elf = Collect(elfFiles, handWritten, false, kElfBudget);
  const auto pe = Collect(peFiles, {}, true, kPeBudget);
  ASSERT_FALSE(elf.empty()) << "no ELF code found in " << kElfDirectory;
  ASSERT_FALSE(pe.empty()) << "no PE code found in " << kPeDirectory;

  csh handle;
  ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_64, &handle), CS_ERR_OK);
  cs_insn* insn = cs_malloc(handle);
  Tally tally;
  std::size_t bytes = 0;
  std::set<std::string> files;
  for (const auto* set : {&elf, &pe}) {
    for (const CodeSection& section : *set) {
      Compare(section, handle, insn, tally);
      bytes += section.size;
      files.insert(section.file);
    }
  }
  cs_free(insn, 1);
  cs_close(&handle);

  const auto n = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
  std::printf("code: %zu bytes in %zu sections of %zu files (%zu ELF, %zu PE sections)\n", bytes,
              elf.size() + pe.size(), files.size(), elf.size(), pe.size());
  std::printf("instructions compared: %llu (VEX %llu, EVEX %llu), agreed: %llu\n",
              n(tally.compared), n(tally.vex), n(tally.evex), n(tally.agreed));
  std::printf("bytes the disassembler did not decode: %llu\n", n(tally.undecoded));
  std::printf("known differences:\n");
  for (std::size_t k = 0; k < kKnownCount; ++k) {
    std::printf("  %-38s %6llu  %s\n", kKnownDifferences[k].name, n(tally.known[k]),
                kKnownDifferences[k].why);
  }
  std::printf("unexpected disagreements: %llu\n", n(tally.unexpected));
  for (const auto& line : tally.unexpectedExamples) std::printf("  %s\n", line.c_str());

  EXPECT_GT(tally.vex, 0u);
  EXPECT_GT(tally.evex, 0u);
  EXPECT_EQ(tally.unexpected, 0u);
}

// Every known difference is real and recognised: on its example the disassembler and
// InstructionLength disagree, and the first row that explains it is its own. A decoder that
// measured the example one byte otherwise would not be excused.
TEST(InstructionLengthDiff, KnownDifferencesExplainTheirExamples) {
  csh handle;
  ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_64, &handle), CS_ERR_OK);
  for (std::size_t k = 0; k < kKnownCount; ++k) {
    const KnownDifference& known = kKnownDifferences[k];
    std::vector<std::uint8_t> bytes;
    for (const char* p = known.example; *p;) {
      char* end;
      bytes.push_back(static_cast<std::uint8_t>(std::strtoul(p, &end, 16)));
      p = end;
      while (*p == ' ') ++p;
    }
    bytes.resize(bytes.size() + kPadding, 0x00);
    cs_insn* insn = nullptr;
    ASSERT_EQ(cs_disasm(handle, bytes.data(), bytes.size(), 0, 1, &insn), 1u) << known.name;
    const Seen seen{bytes.data(), ShapeOf(bytes.data()), insn->size, InstructionLength(bytes.data())};
    cs_free(insn, 1);
    EXPECT_NE(seen.reference, seen.ours) << known.name;
    EXPECT_EQ(Explaining(seen), k) << known.name;
    for (const int wrong : {seen.ours - 1, seen.ours + 1}) {
      Seen mistaken = seen;
      mistaken.ours = wrong;
      EXPECT_EQ(Explaining(mistaken), kKnownCount) << known.name << " measured as " << wrong;
    }
  }
  cs_close(&handle);
}

}  // namespace

// Where RelativeOperandOf says an instruction's rel8 / rel32 target or RIP-relative
// displacement lies, against the disassembler's encoding details, over the PE code (where the
// lengths agree): a displacement from RIP (or EIP) at its disp_offset, a relative branch's
// immediate at its imm_offset, and nothing for every other instruction.
TEST(InstructionLengthDiff, RelativeOperandsAgreeWithTheDisassembler) {
  const auto peFiles = Files(kPeDirectory, [](const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0;
  });
  const auto pe = Collect(peFiles, {}, true, 4 * kMiB);
  ASSERT_FALSE(pe.empty()) << "no PE code found in " << kPeDirectory;
  csh handle;
  ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_64, &handle), CS_ERR_OK);
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = cs_malloc(handle);
  std::uint64_t rip = 0, branches = 0, compared = 0, wrong = 0;
  std::vector<std::string> examples;
  for (const CodeSection& section : pe) {
    const std::uint8_t* code = section.bytes.data();
    std::size_t left = section.size;
    std::uint64_t address = 0;
    while (left > 0) {
      const std::uint8_t* at = code;
      if (!cs_disasm_iter(handle, &code, &left, &address, insn)) {
        ++code, --left, ++address;
        continue;
      }
      if (InstructionLength(at) != insn->size) continue;
      const cs_x86& x86 = insn->detail->x86;
      RelativeOperand want;
      for (int i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        if (op.type == X86_OP_MEM && (op.mem.base == X86_REG_RIP || op.mem.base == X86_REG_EIP)) {
          want = {x86.encoding.disp_offset, 4};
        }
      }
      if (want.size != 0) {
        ++rip;
      } else if (cs_insn_group(handle, insn, CS_GRP_BRANCH_RELATIVE)) {
        want = {x86.encoding.imm_offset, x86.encoding.imm_size};
        ++branches;
      }
      const RelativeOperand got = RelativeOperandOf(at);
      ++compared;
      if (got.size != want.size || (want.size != 0 && got.offset != want.offset)) {
        ++wrong;
        if (examples.size() < 20) {
          examples.push_back(Hex(at, insn->size) + " (" + insn->mnemonic + " " + insn->op_str + "): reference " +
                             std::to_string(want.offset) + "+" + std::to_string(want.size) + ", ours " +
                             std::to_string(got.offset) + "+" + std::to_string(got.size));
        }
      }
    }
  }
  cs_free(insn, 1);
  cs_close(&handle);
  std::printf("instructions compared: %llu, RIP-relative %llu, relative branches %llu, differing %llu\n",
              static_cast<unsigned long long>(compared), static_cast<unsigned long long>(rip),
              static_cast<unsigned long long>(branches), static_cast<unsigned long long>(wrong));
  for (const auto& line : examples) std::printf("  %s\n", line.c_str());
  EXPECT_GT(rip, 1000u);
  EXPECT_GT(branches, 1000u);
  EXPECT_EQ(wrong, 0u);
}
