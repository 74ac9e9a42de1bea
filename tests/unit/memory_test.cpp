// Protected writes into pages mapped as the game's are: image code and read-only image data,
// plus private pages of every other protection for the forms that can meet them.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "patching/memory.h"

// Two pages of image code and two of read-only image data, each set in its own section.
asm(R"(
    .section .vtcode,"xr"
    .balign 4096
    .globl vtImageCode
vtImageCode:
    .fill 8192, 1, 0xCC
    .section .vtdata,"r"
    .balign 4096
    .globl vtImageData
vtImageData:
    .fill 8192, 1, 0x5A
    .text
)");
extern "C" std::uint8_t vtImageCode[];
extern "C" std::uint8_t vtImageData[];

// A page of image code that a game thread runs in: a loop at its start, bytes to write behind
// it. The loop counts its rounds until told to stop and then returns 0; a thread whose loop
// faulted is sent on to vtBusyFaulted, which returns 1.
asm(R"(
    .section .vtbusy,"xr"
    .balign 4096
    .globl vtBusyLoop
vtBusyLoop:
    lock incq vtBusyRounds(%rip)
    pause
    cmpb $0, vtBusyStop(%rip)
    je vtBusyLoop
    xorl %eax, %eax
    ret
    .balign 2048
    .globl vtBusyTarget
vtBusyTarget:
    .fill 2048, 1, 0xCC
    .text
    .globl vtBusyFaulted
vtBusyFaulted:
    movl $1, %eax
    ret
)");
extern "C" std::uint8_t vtBusyLoop[];
extern "C" std::uint8_t vtBusyTarget[];
extern "C" std::uint8_t vtBusyFaulted[];
extern "C" {
volatile std::uint64_t vtBusyRounds = 0;
volatile std::uint8_t vtBusyStop = 0;
}

namespace {

constexpr std::size_t kPage = 0x1000;

struct Form {
    const char* name;
    bool (*write)(void* address);
    std::vector<std::uint8_t> bytes;  // what the write leaves at address
};

const Form kForms[] = {
    {"Bytes",
     [](void* at) { return WriteProtected(at, "\xDE\xAD\xBE", 3); },
     {0xDE, 0xAD, 0xBE}},
    {"Value", [](void* at) { return WriteProtectedValue(at, 1280); }, {0x00, 0x05, 0x00, 0x00}},
    {"Pointer",
     [](void* at) {
         return WriteProtectedPointer(at, reinterpret_cast<void*>(0x1122334455667788));
     },
     {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    // Stores of the writer's own choosing (a detour's jump), under PAGE_EXECUTE_READWRITE.
    {"Stores",
     [](void* at) {
         return WriteProtectedWith(at, 3, [at] {
             StoreWhole<std::uint16_t>(at, 0x25FF);
             StoreWhole<std::uint8_t>(static_cast<std::uint8_t*>(at) + 2, 0x90);
         });
     },
     {0xFF, 0x25, 0x90}},
};

DWORD ProtectionAt(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

std::vector<std::uint8_t> Read(const std::uint8_t* address, std::size_t count) {
    const volatile std::uint8_t* bytes = address;
    std::vector<std::uint8_t> copy(count);
    for (std::size_t i = 0; i < count; ++i) {
        copy[i] = bytes[i];
    }
    return copy;
}

// Two pages of one protection; the write goes inside the first or across into the second.
struct Region {
    const char* name;
    DWORD protection;
    std::uint8_t* image;  // image pages, or null for a fresh private allocation
};

const Region kRegions[] = {
    {"ImageCode", PAGE_EXECUTE_READ, vtImageCode},
    {"ImageData", PAGE_READONLY, vtImageData},
    {"PrivateNoAccess", PAGE_NOACCESS, nullptr},
    {"PrivateReadOnly", PAGE_READONLY, nullptr},
    {"PrivateExecuteRead", PAGE_EXECUTE_READ, nullptr},
    {"PrivateReadWrite", PAGE_READWRITE, nullptr},
    {"PrivateExecuteReadWrite", PAGE_EXECUTE_READWRITE, nullptr},
};

struct Case {
    Form form;
    Region region;
    bool acrossPages;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Form& form : kForms) {
        for (const Region& region : kRegions) {
            // PAGE_EXECUTE_WRITECOPY is a protection of image pages only; private pages refuse it.
            if (std::string(form.name) == "Value" && region.image == nullptr) {
                continue;
            }
            cases.push_back({form, region, false});
            cases.push_back({form, region, true});
        }
    }
    return cases;
}

class ProtectedWrite : public ::testing::TestWithParam<Case> {};

TEST_P(ProtectedWrite, WritesTheRunWholeAndRestoresEveryPage) {
    const Case& c = GetParam();
    std::uint8_t* pages = c.region.image;
    if (pages == nullptr) {
        pages = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(pages, nullptr);
        std::memset(pages, 0x5A, 2 * kPage);
        DWORD previous = 0;
        ASSERT_TRUE(VirtualProtect(pages, 2 * kPage, c.region.protection, &previous));
    }
    ASSERT_EQ(ProtectionAt(pages), c.region.protection);
    ASSERT_EQ(ProtectionAt(pages + kPage), c.region.protection);

    const std::size_t size = c.form.bytes.size();
    std::uint8_t* at = c.acrossPages ? pages + kPage - size / 2 : pages + 0x40;
    // The run with 16 bytes either side, to see that nothing around it changes.
    std::vector<std::uint8_t> expected = c.region.image != nullptr
                                             ? Read(at - 16, size + 32)
                                             : std::vector<std::uint8_t>(size + 32, 0x5A);
    std::copy(c.form.bytes.begin(), c.form.bytes.end(), expected.begin() + 16);

    EXPECT_TRUE(c.form.write(at));

    EXPECT_EQ(ProtectionAt(pages), c.region.protection);
    EXPECT_EQ(ProtectionAt(pages + kPage), c.region.protection);
    if (c.region.protection == PAGE_NOACCESS) {
        DWORD previous = 0;
        ASSERT_TRUE(VirtualProtect(pages, 2 * kPage, PAGE_READONLY, &previous));
    }
    EXPECT_EQ(Read(at - 16, size + 32), expected);

    if (c.region.image == nullptr) {
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

INSTANTIATE_TEST_SUITE_P(FormsAndRegions, ProtectedWrite, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             return std::string(info.param.form.name) + "_" +
                                    info.param.region.name +
                                    (info.param.acrossPages ? "_AcrossPages" : "_InOnePage");
                         });

// Two allocations side by side, each of pages readable as code: no protection change can span
// the boundary between them.
class Neighbours {
public:
    Neighbours() {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        granularity_ = system.dwAllocationGranularity;
        auto* free = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, 2 * granularity_, MEM_RESERVE, PAGE_NOACCESS));
        VirtualFree(free, 0, MEM_RELEASE);
        low_ = static_cast<std::uint8_t*>(
            VirtualAlloc(free, granularity_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        high_ = static_cast<std::uint8_t*>(VirtualAlloc(free + granularity_, granularity_,
                                                        MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~Neighbours() {
        VirtualFree(low_, 0, MEM_RELEASE);
        VirtualFree(high_, 0, MEM_RELEASE);
    }
    bool Ready() const { return low_ != nullptr && high_ == low_ + granularity_; }
    std::uint8_t* Boundary() const { return high_; }
    void Protect(DWORD protection) {
        DWORD previous = 0;
        VirtualProtect(low_, granularity_, protection, &previous);
        VirtualProtect(high_, granularity_, protection, &previous);
    }

private:
    std::size_t granularity_ = 0;
    std::uint8_t* low_ = nullptr;
    std::uint8_t* high_ = nullptr;
};

class RefusedWrite : public ::testing::TestWithParam<Form> {};

TEST_P(RefusedWrite, AcrossTwoAllocationsWritesNothing) {
    const Form& form = GetParam();
    Neighbours memory;
    ASSERT_TRUE(memory.Ready());
    std::uint8_t* at = memory.Boundary() - form.bytes.size() / 2;
    std::memset(at - 16, 0x5A, form.bytes.size() + 32);
    memory.Protect(PAGE_EXECUTE_READ);

    EXPECT_FALSE(form.write(at));

    EXPECT_EQ(Read(at - 16, form.bytes.size() + 32),
              std::vector<std::uint8_t>(form.bytes.size() + 32, 0x5A));
    EXPECT_EQ(ProtectionAt(memory.Boundary() - 1), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(ProtectionAt(memory.Boundary()), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

TEST_P(RefusedWrite, InReservedMemoryReportsNoWrite) {
    const Form& form = GetParam();
    void* reserved = VirtualAlloc(nullptr, kPage, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);

    EXPECT_FALSE(form.write(reserved));  // a write would have faulted

    VirtualFree(reserved, 0, MEM_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(Forms, RefusedWrite, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault in the busy loop (its page not executable for a moment) ends its thread with 1.
LONG CALLBACK SendFaultedLoopOn(EXCEPTION_POINTERS* exception) {
    const auto at = reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress);
    const auto loop = reinterpret_cast<std::uintptr_t>(vtBusyLoop);
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || at < loop ||
        at >= loop + kPage) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    exception->ContextRecord->Rip = reinterpret_cast<DWORD64>(vtBusyFaulted);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Game code keeps running while other code on its page is written: the code forms keep the
// page executable throughout. (Wine enforces this: the test program is NX-compatible.)
TEST(CodeOnAWrittenPage, KeepsRunning) {
    ASSERT_EQ(ProtectionAt(vtBusyLoop), static_cast<DWORD>(PAGE_EXECUTE_READ));
    ASSERT_EQ(ProtectionAt(vtBusyTarget), static_cast<DWORD>(PAGE_EXECUTE_READ));
    void* handler = AddVectoredExceptionHandler(1, SendFaultedLoopOn);
    ASSERT_NE(handler, nullptr);
    vtBusyStop = 0;
    vtBusyRounds = 0;
    HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(vtBusyLoop),
                                 nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (vtBusyRounds == 0) SwitchToThread();

    const std::uint64_t roundsBefore = vtBusyRounds;
    bool written = true;
    for (int i = 0; i < 2000; ++i) {
        const std::uint8_t bytes[3] = {0x90, static_cast<std::uint8_t>(i), 0x90};
        written = WriteProtected(vtBusyTarget + 0x10, bytes, sizeof bytes) && written;
        written = WriteProtectedValue(vtBusyTarget + 0x20, 1280 + i) && written;
        written = WriteProtectedWith(vtBusyTarget + 0x30, 8, [i] {
                      StoreWhole<std::uint64_t>(vtBusyTarget + 0x30, 0x2500 + i);
                  }) && written;
    }
    const std::uint64_t roundsAfter = vtBusyRounds;
    vtBusyStop = 1;
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD exitCode = 2;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    RemoveVectoredExceptionHandler(handler);

    EXPECT_TRUE(written);
    EXPECT_EQ(exitCode, 0u) << "the loop faulted while its page was written";
    EXPECT_GT(roundsAfter, roundsBefore);
    EXPECT_EQ(vtBusyTarget[0x11], 1999 & 0xFF);
    EXPECT_EQ(Read(vtBusyTarget + 0x20, 4), (std::vector<std::uint8_t>{0xCF, 0x0C, 0x00, 0x00}));
    EXPECT_EQ(Read(vtBusyTarget + 0x30, 2), (std::vector<std::uint8_t>{0xCF, 0x2C}));
    EXPECT_EQ(ProtectionAt(vtBusyLoop), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

}  // namespace
