#pragma once
// The cave rig: runs a piece of x86-64 code from a chosen machine state (all general registers,
// xmm0-xmm15, the flags, a scratch stack and scratch memory that chosen registers point at) and
// captures the state after it, so that two runs can be compared change by change.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace rig {

// General registers in encoding order.
enum class Reg { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };

// The layout the machine side (rig.asm) reads and writes.
struct alignas(16) MachineState {
    std::uint64_t gpr[16];
    std::uint64_t rflags;
    std::uint64_t rip;  // after a run: where it ended (the exit sequence, or a fault)
    std::uint8_t xmm[16][16];

    std::uint64_t& operator[](Reg reg) { return gpr[static_cast<int>(reg)]; }
    std::uint64_t operator[](Reg reg) const { return gpr[static_cast<int>(reg)]; }
};

// The flags a piece of code may be given and is compared on: CF PF AF ZF SF DF OF.
inline constexpr std::uint64_t kCF = 0x001, kPF = 0x004, kAF = 0x010, kZF = 0x040, kSF = 0x080,
                               kDF = 0x400, kOF = 0x800;
inline constexpr std::uint64_t kFlagMask = kCF | kPF | kAF | kZF | kSF | kDF | kOF;

// Bytes from text: two-digit hexadecimal bytes separated by spaces ("41 8B 4D 08").
std::vector<std::uint8_t> Bytes(const std::string& text);

// Executable pages, read-only like a game's code, holding code at Start() and right behind it
// the exit sequence, which stands for whatever the game does next: an absolute jump into the
// rig. Every other byte is int3, so a run that goes anywhere else faults there.
class CodePage {
public:
    explicit CodePage(const std::vector<std::uint8_t>& code);
    // The same, with game data that the code reaches instruction-pointer-relative: it lies on
    // read-write pages of its own behind the code, DataOffset(code.size()) bytes from Start().
    CodePage(const std::vector<std::uint8_t>& code, const std::vector<std::uint8_t>& data);
    static std::size_t DataOffset(std::size_t codeSize);
    std::uint8_t* Data() const { return data_; }
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    std::uint8_t* Start() const { return start_; }
    std::uint8_t* Exit() const { return start_ + size_; }

    // Turns count bytes at address into int3, so that a run that reaches them faults.
    void Trap(std::uint8_t* address, std::size_t count);

private:
    std::uint8_t* page_;
    std::uint8_t* start_;
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
};

// One observed change: where (a register, "rflags", "xmm3.hi" or a memory slot such as
// "[rsp+0x48]") and its value after; before is shown but not compared.
struct Change {
    std::string where;
    std::uint64_t after = 0;
    std::uint64_t before = 0;

    bool operator==(const Change& other) const {
        return where == other.where && after == other.after;
    }
};
std::ostream& operator<<(std::ostream& out, const Change& change);

// The names of a list of changes, for checks that care where but not what.
std::vector<std::string> Places(const std::vector<Change>& changes);

struct Snapshot {
    MachineState state;
    std::vector<std::uint8_t> memory;  // the whole scratch memory
    // The exception code when the run faulted; then state.rip is where, and nothing else of the
    // state was captured. 0 when the run reached the exit sequence.
    std::uint32_t fault = 0;
};

// A machine state with scratch memory: rsp and each chosen register point into a window of
// their own, filled with distinct bytes (below rsp there is room for exception dispatch);
// every other register holds a distinct value whose upper half is not zero, and each xmm
// register distinct bytes.
class Machine {
public:
    Machine(std::uint64_t flags, const std::vector<Reg>& pointers);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const Snapshot& Initial() const { return initial_; }

    // Chosen starting values for code that needs them (a small offset, a float), set before the
    // runs: a general register (rsp and the pointer registers keep their windows), the low bytes
    // of an xmm register, and scratch bytes at offset from where reg's window points.
    void Set(Reg reg, std::uint64_t value);
    void SetXmm(int index, const void* bytes, std::size_t count);
    void SetMemory(Reg reg, std::ptrdiff_t offset, const void* bytes, std::size_t count);

    // Puts the scratch memory back to its initial bytes, runs the page's code from its start
    // until it reaches the page's exit sequence or faults, and returns what it left.
    Snapshot Run(const CodePage& code);

    // Where b differs from a: registers, flags, xmm halves and 8-byte memory slots, the slots
    // named after the register that points into their window. The exit address is not a change.
    std::vector<Change> Changes(const Snapshot& a, const Snapshot& b) const;

private:
    struct Window {
        Reg reg;
        std::size_t start;    // in the scratch memory
        std::size_t size;
        std::size_t pointer;  // where reg points, from start
    };
    std::vector<Window> windows_;  // window 0 is the stack
    std::uint8_t* memory_;
    Snapshot initial_;
};

}  // namespace rig
