/*
 * Runs short pieces of x86-64 machine code inside the test process from a known state and lists
 * what they changed. A CodePage holds the code among int3 bytes with a jump to RigExit right
 * behind it; a Machine holds the initial registers and flags, and scratch memory for rsp and the
 * chosen pointer registers. Machine::Run resets that memory, enters the code through RigRun and
 * returns a Snapshot, even where the code faulted; Machine::Changes compares two of them. The
 * exception handler finds the current run through plain globals, so runs must not overlap.
 */
#include "rig.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
void RigRun(const rig::MachineState* in, rig::MachineState* out, const void* code);
void RigExit();
void RigFault();
}

namespace rig {

// Pins the layout handed to RigRun: rflags at byte 128, rip at 136, xmm at 144. A reordered or
// resized field stops the build here instead of shifting every later value.
static_assert(offsetof(MachineState, rflags) == 16 * 8);
static_assert(offsetof(MachineState, rip) == 17 * 8);
static_assert(offsetof(MachineState, xmm) == 18 * 8);

namespace {

constexpr const char* kRegNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                       "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

constexpr std::size_t kPageSize = 0x1000;
// Code starts this far into its page, so that a jump short of it meets int3 as well.
constexpr std::size_t kCodeOffset = 0x100;
// The exit sequence: jmp [rip+0] and the rig's address.
constexpr std::size_t kExitSequenceSize = 14;
// Each scratch window is this large; its register points at its middle, so that displacements
// either side of it reach scratch bytes.
constexpr std::size_t kWindowSize = 0x2000;
constexpr std::size_t kWindowPointer = kWindowSize / 2;
// The stack window has this much more below it, for exception dispatch on the code's stack.
constexpr std::size_t kStackReserve = 0x10000;

// Bit 1 of rflags always reads as set.
constexpr std::uint64_t kFlagsFixed = 0x2;

void* Allocate(std::size_t size) {
    void* memory = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr) {
        throw std::runtime_error("VirtualAlloc failed");
    }
    return memory;
}

std::uint64_t Load64(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Names a slot by its signed distance from the register's initial value, in the form the tests'
// tables use: rbp and -0x68 give "[rbp-0x68]", rsp and 0 give "[rsp]".
std::string SlotName(Reg reg, std::ptrdiff_t offset) {
    char text[32];
    if (offset == 0) {
        std::snprintf(text, sizeof text, "[%s]", kRegNames[static_cast<int>(reg)]);
    } else {
        std::snprintf(text, sizeof text, "[%s%c0x%llx]", kRegNames[static_cast<int>(reg)],
                      offset < 0 ? '-' : '+',
                      static_cast<unsigned long long>(offset < 0 ? -offset : offset));
    }
    return text;
}

// While a run is on, a fault in the code ends the run instead of the process.
MachineState* runningOut = nullptr;
std::uint32_t runningFault = 0;

// Records the fault's code and address, then sends the thread on at RigFault. Only Rip is changed,
// so RigFault starts with the registers and stack pointer the code had when it faulted.
LONG CALLBACK OnFault(EXCEPTION_POINTERS* exception) {
    if (runningOut == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    runningFault = exception->ExceptionRecord->ExceptionCode;
    runningOut->rip =
        reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress);
    // Cleared before execution goes on, so that a further fault is passed to the other handlers
    // instead of being redirected here again.
    runningOut = nullptr;
    exception->ContextRecord->Rip = reinterpret_cast<DWORD64>(&RigFault);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// Takes two hex digits and one separator per byte, hence the step of 3: "41 8B" gives 0x41 and
// 0x8B. It knows no wildcards; std::stoul throws on a group such as "<5>".
std::vector<std::uint8_t> Bytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

CodePage::CodePage(const std::vector<std::uint8_t>& code) : CodePage(code, {}) {}

// Distance from the code's start to its data, known from the code size alone. For 15 bytes of
// code, 0x100 + 15 + 14 = 0x11D rounds up to 0x1000, and less 0x100 that is 0xF00.
std::size_t CodePage::DataOffset(std::size_t codeSize) {
    const std::size_t used = kCodeOffset + codeSize + kExitSequenceSize;
    return (used + kPageSize - 1) / kPageSize * kPageSize - kCodeOffset;
}

CodePage::CodePage(const std::vector<std::uint8_t>& code, const std::vector<std::uint8_t>& data)
    : size_(code.size()) {
    const std::uint8_t exitSequence[6] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};  // jmp [rip+0]
    const auto exitAddress = reinterpret_cast<std::uintptr_t>(&RigExit);
    static_assert(sizeof exitSequence + sizeof exitAddress == kExitSequenceSize);
    const std::size_t length = kCodeOffset + DataOffset(size_);
    const std::size_t dataLength = (data.size() + kPageSize - 1) / kPageSize * kPageSize;

    page_ = static_cast<std::uint8_t*>(Allocate(length + dataLength));
    std::memset(page_, 0xCC, length);
    if (!data.empty()) {
        data_ = page_ + length;
        std::memcpy(data_, data.data(), data.size());
    }
    start_ = page_ + kCodeOffset;
    std::memcpy(start_, code.data(), size_);
    std::memcpy(Exit(), exitSequence, sizeof exitSequence);
    std::memcpy(Exit() + sizeof exitSequence, &exitAddress, sizeof exitAddress);

    DWORD previous = 0;
    // Covers only the code's pages. The data begins on a page of its own, thanks to the rounding
    // in DataOffset, and so stays writable while the code runs.
    if (!VirtualProtect(page_, length, PAGE_EXECUTE_READ, &previous)) {
        throw std::runtime_error("VirtualProtect failed");
    }
}

CodePage::~CodePage() { VirtualFree(page_, 0, MEM_RELEASE); }

// Fills bytes with int3 after construction, so that reaching them ends the run as a fault. The
// page is not writable by then, so write access is added for the fill and the former protection
// put back.
void CodePage::Trap(std::uint8_t* address, std::size_t count) {
    DWORD previous = 0;
    if (count == 0) {
        return;
    }
    if (!VirtualProtect(address, count, PAGE_EXECUTE_READWRITE, &previous)) {
        throw std::runtime_error("VirtualProtect failed");
    }
    std::memset(address, 0xCC, count);
    VirtualProtect(address, count, previous, &previous);
}

std::ostream& operator<<(std::ostream& out, const Change& change) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: 0x%016llx -> 0x%016llx", change.where.c_str(),
                  static_cast<unsigned long long>(change.before),
                  static_cast<unsigned long long>(change.after));
    return out << text;
}

std::vector<std::string> Places(const std::vector<Change>& changes) {
    std::vector<std::string> places;
    for (const Change& change : changes) {
        places.push_back(change.where);
    }
    return places;
}

Machine::Machine(std::uint64_t flags, const std::vector<Reg>& pointers) {
    // The stack window comes first and is always there. Its pointer is 0x11000 into 0x12000 bytes,
    // which leaves 0x1000 bytes from rsp upwards and the rest below for pushes and exception
    // dispatch.
    windows_.push_back({Reg::rsp, 0, kStackReserve + kWindowSize, kStackReserve + kWindowPointer});
    for (Reg reg : pointers) {
        const Window& last = windows_.back();
        // The new window is built from last before push_back can move the vector's storage; last
        // must not be used after this call.
        windows_.push_back({reg, last.start + last.size, kWindowSize, kWindowPointer});
    }
    const std::size_t size = windows_.back().start + windows_.back().size;
    memory_ = static_cast<std::uint8_t*>(Allocate(size));

    initial_.memory.resize(size);
    // A fixed nonzero seed gives every Machine the same varied filling, so a stray write is
    // unlikely to store what was already there. Window sizes are multiples of 8, so the 8-byte
    // copies end exactly at the end.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < size; i += 8) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        std::memcpy(&initial_.memory[i], &seed, 8);
    }

    MachineState& state = initial_.state;
    for (int i = 0; i < 16; ++i) {
        // Each register gets its own value, rcx for instance 0x8202020202020202. These are not
        // canonical addresses, so code that reads memory through a register without a window
        // faults instead of hitting unrelated memory.
        state.gpr[i] = 0x8000'0000'0000'0000ull + (i + 1) * 0x0101'0101'0101'0101ull;
        for (int j = 0; j < 16; ++j) {
            state.xmm[i][j] = static_cast<std::uint8_t>((i * 16 + j) ^ 0xA5);
        }
    }
    for (const Window& window : windows_) {
        state[window.reg] =
            reinterpret_cast<std::uintptr_t>(memory_ + window.start + window.pointer);
    }
    state.rflags = flags & kFlagMask;
    state.rip = 0;
}

Machine::~Machine() { VirtualFree(memory_, 0, MEM_RELEASE); }

// Changes the initial state only, for the runs that follow. Registers with a window are refused,
// rsp among them, because SetMemory and Changes count offsets from the window's pointer.
void Machine::Set(Reg reg, std::uint64_t value) {
    for (const Window& window : windows_) {
        if (window.reg == reg) {
            throw std::logic_error("a register that points into scratch memory keeps its window");
        }
    }
    initial_.state[reg] = value;
}

void Machine::SetXmm(int index, const void* bytes, std::size_t count) {
    if (index < 0 || index >= 16 || count > 16) {
        throw std::out_of_range("no such xmm bytes");
    }
    // Replaces the lowest count bytes; the others keep their pattern. A 4-byte float therefore
    // sets just the low lane.
    std::memcpy(initial_.state.xmm[index], bytes, count);
}

// Writes to the saved initial memory, which Run copies into the scratch pages. For a pointer
// register other than rsp the offsets run from -0x1000 to 0xFFF, and the last byte written must
// still lie inside: 4 bytes at 0xFFC fit, at 0xFFD they throw.
void Machine::SetMemory(Reg reg, std::ptrdiff_t offset, const void* bytes, std::size_t count) {
    for (const Window& window : windows_) {
        if (window.reg != reg) {
            continue;
        }
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(window.pointer) + offset;
        if (at < 0 || static_cast<std::size_t>(at) + count > window.size) {
            throw std::out_of_range("outside the register's scratch window");
        }
        std::memcpy(&initial_.memory[window.start + at], bytes, count);
        return;
    }
    throw std::logic_error("the register points into no scratch window");
}

Snapshot Machine::Run(const CodePage& code) {
    // Every run starts from the same bytes at the same addresses, so two runs on one Machine
    // differ only through the code they ran, and pointer values compare equal.
    std::memcpy(memory_, initial_.memory.data(), initial_.memory.size());
    MachineState in = initial_.state;
    in.rflags |= kFlagsFixed;
    Snapshot after{};
    // The 1 puts the handler ahead of those already registered, so that it sees the fault first.
    void* handler = AddVectoredExceptionHandler(1, OnFault);
    runningOut = &after.state;
    runningFault = 0;
    RigRun(&in, &after.state, code.Start());
    runningOut = nullptr;
    RemoveVectoredExceptionHandler(handler);
    after.fault = runningFault;
    after.memory.assign(memory_, memory_ + initial_.memory.size());
    if (after.fault == 0) {
        // A run without a fault left through the exit jump, so its rip is given as that jump's
        // address, right behind the code. After a fault, rip keeps the address OnFault stored.
        after.state.rip = reinterpret_cast<std::uintptr_t>(code.Exit());
    }
    return after;
}

// Lists what differs in b against a, in a fixed order: general registers, rflags, xmm halves, then
// the windows in the order they were created, each from its lowest address up. The tests compare
// whole lists, so this order matters to them. Neither rip nor the fault code is compared; callers
// check those themselves.
std::vector<Change> Machine::Changes(const Snapshot& a, const Snapshot& b) const {
    std::vector<Change> changes;
    for (int i = 0; i < 16; ++i) {
        if (a.state.gpr[i] != b.state.gpr[i]) {
            changes.push_back({kRegNames[i], b.state.gpr[i], a.state.gpr[i]});
        }
    }
    const std::uint64_t flagsA = a.state.rflags & kFlagMask;
    const std::uint64_t flagsB = b.state.rflags & kFlagMask;
    if (flagsA != flagsB) {
        changes.push_back({"rflags", flagsB, flagsA});
    }
    for (int i = 0; i < 16; ++i) {
        for (int half = 0; half < 2; ++half) {
            const std::uint64_t before = Load64(a.state.xmm[i] + half * 8);
            const std::uint64_t after = Load64(b.state.xmm[i] + half * 8);
            if (before != after) {
                changes.push_back(
                    {"xmm" + std::to_string(i) + (half == 0 ? ".lo" : ".hi"), after, before});
            }
        }
    }
    for (const Window& window : windows_) {
        // Memory is compared in 8-byte slots, so a smaller write is reported under its slot with
        // all 8 bytes: a 4-byte change at rax+0x48C appears as "[rax+0x488]", in the upper half of
        // the value. Bytes below rsp count too, so a push shows up even after its pop.
        for (std::size_t offset = 0; offset < window.size; offset += 8) {
            const std::uint64_t before = Load64(&a.memory[window.start + offset]);
            const std::uint64_t after = Load64(&b.memory[window.start + offset]);
            if (before != after) {
                const auto fromPointer = static_cast<std::ptrdiff_t>(offset) -
                                         static_cast<std::ptrdiff_t>(window.pointer);
                changes.push_back({SlotName(window.reg, fromPointer), after, before});
            }
        }
    }
    return changes;
}

}  // namespace rig
