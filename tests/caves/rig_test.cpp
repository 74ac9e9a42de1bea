// The rig itself: a state goes into the code and comes out unchanged where the code does not
// touch it, and every kind of change the code makes is seen under its own name.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rig.h"

namespace {

using rig::Change;
using rig::Reg;

// One piece of code run from chosen flags, with the full list of differences it may leave. The
// list is compared as a vector, so its entries must stand in the order in which Changes() reports
// them: in the cases below, rax before r9 before rflags, and .lo before .hi.
struct RigCase {
    const char* name;
    std::uint64_t flags;
    const char* code;
    std::vector<Change> changes;
};

// A flag change is expected as the whole flag value after the run, not the bit that flipped:
// ClearCarry starts from CF and ZF and expects ZF. Immediates widen as the processor does it: the
// store of FF FF FF FF through r13 is sign-extended to ~0, while the 32-bit move of 0x90000000 to
// r9d clears the upper half of r9. A push and pop bring rsp back, so only the 42 left at rsp-8
// shows.
const RigCase kCases[] = {
    {"NothingNoFlags", 0, "", {}},
    {"NothingAllFlags", rig::kFlagMask, "", {}},
    {"NothingCarryZeroOverflow", rig::kCF | rig::kZF | rig::kOF, "", {}},
    {"NothingParityAdjustSignDirection", rig::kPF | rig::kAF | rig::kSF | rig::kDF, "", {}},
    {"SetCarry", 0, "F9", {{"rflags", rig::kCF}}},
    {"ClearCarry", rig::kCF | rig::kZF, "F8", {{"rflags", rig::kZF}}},
    {"SetDirection", 0, "FD", {{"rflags", rig::kDF}}},
    {"MoveToRax", 0, "48 C7 C0 78 56 34 12", {{"rax", 0x12345678}}},
    {"MoveToR15d", 0, "41 BF 01 00 00 00", {{"r15", 1}}},
    {"ClearXmm0", 0, "66 0F EF C0", {{"xmm0.lo", 0}, {"xmm0.hi", 0}}},
    {"ClearXmm15", 0, "66 45 0F EF FF", {{"xmm15.lo", 0}, {"xmm15.hi", 0}}},
    {"StoreAboveRsp", 0, "48 C7 44 24 48 2A 00 00 00", {{"[rsp+0x48]", 42}}},
    {"StoreAtRsp", 0, "48 C7 04 24 05 00 00 00", {{"[rsp]", 5}}},
    {"StoreBelowRbp", 0, "48 C7 45 98 07 00 00 00", {{"[rbp-0x68]", 7}}},
    {"StoreAboveR13", 0, "49 C7 45 08 FF FF FF FF", {{"[r13+0x8]", ~0ull}}},
    {"PushAndPopLeaveTheSlotBelowRsp", 0, "48 C7 C0 2A 00 00 00 50 58",
     {{"rax", 42}, {"[rsp-0x8]", 42}}},
    {"TwoRegistersAndFlags", 0, "48 29 C0 41 B9 00 00 00 90",
     {{"rax", 0}, {"r9", 0x90000000}, {"rflags", rig::kZF | rig::kPF}}},
};

class RigRun : public ::testing::TestWithParam<RigCase> {};

TEST_P(RigRun, ShowsExactlyTheChangesTheCodeMakes) {
    const RigCase& c = GetParam();
    // The stores in the table go through rbp and r13, so both need a window of their own; it also
    // gives the slots their names.
    rig::Machine machine(c.flags, {Reg::rbp, Reg::r13});
    rig::CodePage code(rig::Bytes(c.code));

    const rig::Snapshot after = machine.Run(code);

    EXPECT_EQ(after.fault, 0u);
    // For the empty code Exit() equals Start(), so the run ends where it began.
    EXPECT_EQ(after.state.rip, reinterpret_cast<std::uintptr_t>(code.Exit()));
    // Comparing whole lists makes an unexpected extra change fail as much as a missing one.
    EXPECT_EQ(machine.Changes(machine.Initial(), after), c.changes);
}

// GoogleTest builds the test names from these, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Code, RigRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    const char* code;
    std::size_t at;  // offset of the faulting instruction
    std::uint32_t fault;
};

// The offset is that of the faulting instruction itself, also for int3: the move takes 7 bytes, so
// its breakpoint is at 7, not 8.
const FaultCase kFaults[] = {
    {"Breakpoint", "CC", 0, EXCEPTION_BREAKPOINT},
    {"BreakpointAfterAMove", "48 C7 C0 01 00 00 00 CC", 7, EXCEPTION_BREAKPOINT},
    {"LoadFromNull", "48 8B 04 25 00 00 00 00", 0, EXCEPTION_ACCESS_VIOLATION},
};

class RigFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RigFault, EndsTheRunWhereTheCodeFaulted) {
    const FaultCase& c = GetParam();
    // The run starts with DF set, which Windows x64 code expects to be clear at calls, so the host
    // needs its own flags back after the fault.
    rig::Machine machine(rig::kDF, {});
    rig::CodePage code(rig::Bytes(c.code));

    const rig::Snapshot after = machine.Run(code);

    EXPECT_EQ(after.fault, c.fault);
    EXPECT_EQ(after.state.rip, reinterpret_cast<std::uintptr_t>(code.Start() + c.at));
    // The host goes on as before: a clean run still works.
    rig::CodePage nothing(rig::Bytes(""));
    EXPECT_EQ(machine.Run(nothing).fault, 0u);
}

INSTANTIATE_TEST_SUITE_P(Code, RigFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RigCodePage, TrappedBytesFaultWhenReached) {
    rig::Machine machine(0, {});
    rig::CodePage code(rig::Bytes("90 90 90"));  // three NOPs
    // Only the first NOP is left; the run must execute it and stop at offset 1.
    code.Trap(code.Start() + 1, 2);

    const rig::Snapshot after = machine.Run(code);

    EXPECT_EQ(after.fault, static_cast<std::uint32_t>(EXCEPTION_BREAKPOINT));
    EXPECT_EQ(after.state.rip, reinterpret_cast<std::uintptr_t>(code.Start() + 1));
}

TEST(RigMemory, LoadsReadTheScratchBytesTheRegistersPointAt) {
    rig::Machine machine(0, {Reg::rbp, Reg::r13});
    rig::CodePage code(rig::Bytes("48 8B 45 98 41 8B 4D 08"));  // mov rax,[rbp-0x68]; mov ecx,[r13+8]

    const rig::Snapshot after = machine.Run(code);

    const auto& initial = machine.Initial().state;
    const auto* rbpSlot = reinterpret_cast<const std::uint64_t*>(initial[Reg::rbp] - 0x68);
    // A write to ecx clears the upper half of rcx, so the 4-byte slot can be compared with the
    // whole register.
    const auto* r13Slot = reinterpret_cast<const std::uint32_t*>(initial[Reg::r13] + 8);
    EXPECT_EQ(after.state[Reg::rax], *rbpSlot);
    EXPECT_EQ(after.state[Reg::rcx], *r13Slot);
    EXPECT_EQ(rig::Places(machine.Changes(machine.Initial(), after)),
              (std::vector<std::string>{"rax", "rcx"}));
}

TEST(RigMemory, EachRunStartsFromTheInitialBytes) {
    rig::Machine machine(0, {});
    rig::CodePage store(rig::Bytes("48 C7 44 24 08 2A 00 00 00"));  // mov qword [rsp+8], 42
    rig::CodePage load(rig::Bytes("48 8B 44 24 08"));               // mov rax, [rsp+8]

    machine.Run(store);
    const rig::Snapshot after = machine.Run(load);

    // If the 42 had survived the first run, rax would hold it and "[rsp+0x8]" would join the list
    // of changes below.
    EXPECT_NE(after.state[Reg::rax], 42u);
    EXPECT_EQ(rig::Places(machine.Changes(machine.Initial(), after)),
              (std::vector<std::string>{"rax"}));
}

}  // namespace
