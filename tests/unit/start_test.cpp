// StartRoutine with steps of the test's own in its step list: the order of the real steps, a
// step that throws, the lock held through every step, and a second caller that waits. And the
// memset import slot, found by its name table entry whatever it holds.

#include <atomic>
#include <chrono>
#include <iterator>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "config/settings.h"
#include "fixes/display.h"
#include "fixes/effects.h"
#include "fixes/hud.h"
#include "fixes/input.h"
#include "fixes/intro.h"
#include "fixes/view.h"
#include "base/game.h"
#include "base/log.h"
#include "start.h"

namespace {

// What happened, in order: the steps that ran, the memset calls (by their value) and whether
// StartMutex was free when a step or memset looked.
std::mutex gEventsMutex;
std::vector<std::string> gEvents;

void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.push_back(event);
}

std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    return gEvents;
}

// Asked from another thread: a thread may not try a mutex it holds itself.
bool StartMutexIsFree() {
    bool free = false;
    std::thread([&] {
        if (StartMutex.try_lock()) {
            free = true;
            StartMutex.unlock();
        }
    }).join();
    return free;
}

void* __cdecl NotingMemset(void* destination, int value, std::size_t count) {
    Note("memset " + std::to_string(value) + (StartMutexIsFree() ? " unlocked" : ""));
    return std::memset(destination, value, count);
}

void Step(const char* name) { Note(std::string(name) + (StartMutexIsFree() ? " unlocked" : "")); }

// Puts the real steps, memset and once-flag back after each test.
class StartTest : public testing::Test {
protected:
    void SetUp() override {
        gEvents.clear();
        steps_ = StartSteps;
        memset_ = RealMemset;
        RealMemset = NotingMemset;
        bStarted = false;
    }
    void TearDown() override {
        StartSteps = steps_;
        RealMemset = memset_;
        bStarted = false;
    }

private:
    std::span<const StartStep> steps_;
    MemsetFunction memset_ = nullptr;
};

// The ten steps, with the signature index built between detection and the first fix step.
TEST_F(StartTest, RunsTheStepsInTheirOrder) {
    const char* const names[] = {"SetupLogging",  "ReadConfig",      "DetectGame",
                                 "IndexSignatures", "FixResolutionAndWindow", "SkipIntroLogos",
                                 "Sleep",         "ScaleEffects",    "FixAspectAndFOV",
                                 "FixHUD",        "FixInputAndRendering"};
    void (*const runs[])() = {SetupLogging, ReadConfig,      DetectGame, nullptr,
                              FixResolutionAndWindow, SkipIntroLogos, nullptr, ScaleEffects,
                              FixAspectAndFOV, FixHUD,       FixInputAndRendering};
    ASSERT_EQ(StartSteps.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_STREQ(StartSteps[i].name, names[i]) << "step " << i + 1;
        if (runs[i] != nullptr) {
            EXPECT_EQ(StartSteps[i].run, runs[i]) << names[i];
        }
    }
    EXPECT_NE(StartSteps[3].run, nullptr);
    EXPECT_NE(StartSteps[6].run, nullptr);
}

const StartStep kThrowingSteps[] = {
    {"First", [] { Step("First"); }},
    {"Scan", [] {
         Step("Scan");
         throw std::runtime_error("bad signature");
     }},
    {"Odd", [] {
         Step("Odd");
         throw 7;
     }},
    {"Last", [] { Step("Last"); }},
};

TEST_F(StartTest, AThrowingStepIsLoggedAndTheStartGoesOn) {
    StartSteps = kThrowingSteps;
    unsigned char buffer[16];
    std::memset(buffer, 0xCC, sizeof buffer);
    vlog::Capture capture;

    void* result = StartRoutine(buffer, 0x5A, 12);

    EXPECT_EQ(result, buffer);
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], i < 12 ? 0x5A : 0xCC) << "byte " << i;
    }
    EXPECT_EQ(capture.ErrorMessages(), (std::vector<std::string>{"Start: Scan stopped: bad signature",
                                                                 "Start: Odd stopped."}));
    EXPECT_EQ(Events(), (std::vector<std::string>{"First", "Scan", "Odd", "Last", "memset 90"}));
    EXPECT_TRUE(bStarted);
}

const StartStep kTwoSteps[] = {
    {"One", [] { Step("One"); }},
    {"Two", [] { Step("Two"); }},
};

TEST_F(StartTest, LaterEntriesOnlyForwardToMemset) {
    StartSteps = kTwoSteps;
    unsigned char first[4], second[4];
    EXPECT_EQ(StartRoutine(first, 1, sizeof first), first);
    EXPECT_EQ(StartRoutine(second, 2, sizeof second), second);
    EXPECT_EQ(second[3], 2);
    EXPECT_EQ(Events(), (std::vector<std::string>{"One", "Two", "memset 1", "memset 2"}));
    EXPECT_TRUE(StartMutexIsFree());
}

// A second game thread enters while the first runs the steps. It is let go only after the last
// step, and the lock stays held from the first step to the first memset.
std::atomic<bool> gSecondEntering{false};
unsigned char gSecondBuffer[8];
void* gSecondResult = nullptr;
std::thread gSecond;

const StartStep kRacedSteps[] = {
    {"Begin", [] {
         Step("Begin");
         gSecond = std::thread([] {
             gSecondEntering = true;
             gSecondResult = StartRoutine(gSecondBuffer, 2, sizeof gSecondBuffer);
         });
         while (!gSecondEntering) std::this_thread::yield();
         // Time for the second caller to reach the lock (with a free lock it would get through).
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
     }},
    {"Middle", [] { Step("Middle"); }},
    {"End", [] { Step("End"); }},
};

TEST_F(StartTest, ASecondCallerWaitsUntilEveryStepIsDone) {
    StartSteps = kRacedSteps;
    unsigned char buffer[8];

    EXPECT_EQ(StartRoutine(buffer, 1, sizeof buffer), buffer);
    gSecond.join();

    EXPECT_EQ(gSecondResult, gSecondBuffer);
    EXPECT_EQ(gSecondBuffer[7], 2);
    EXPECT_EQ(Events(), (std::vector<std::string>{"Begin", "Middle", "End", "memset 1", "memset 2"}));
}

// A page laid out as a game image's import table: KERNEL32.dll imports memset too (not the slot
// meant), then VCRUNTIME140.dll (in the letter case given) imports an ordinal, memcpy and memset.
class ImportSlot : public testing::Test {
public:  // the cases' changes write the page too
    static constexpr std::uint32_t kSlots = 0x3A0;  // VCRUNTIME140.dll's address table

    void SetUp() override {
        page_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(page_, nullptr);
        Put<std::uint32_t>(0x3C, 0x40);
        Put<std::uint32_t>(0x40 + 0x50, 0x1000);  // SizeOfImage: the page, which the walk stays in
        Put<std::uint32_t>(0x40 + 0x90, 0x100);  // the import directory
        Descriptor(0x100, 0x300, 0x400, 0x380);
        Descriptor(0x114, 0x320, 0x410, kSlots);
        std::strcpy(Text(0x400), "KERNEL32.dll");
        Name("VCRUNTIME140.dll");
        for (const auto& [at, name] : {std::pair{0x500u, "memset"}, {0x520u, "memcpy"}, {0x540u, "memset"}}) {
            std::strcpy(Text(at + 2), name);  // after the 2-byte hint
        }
        Put<std::uint64_t>(0x300, 0x500);
        Put<std::uint64_t>(0x380, 0x1111);
        Put<std::uint64_t>(0x320, 0x8000000000000010ull);  // by ordinal: no name to read
        Put<std::uint64_t>(0x328, 0x520);
        Put<std::uint64_t>(0x330, 0x540);
        for (std::uint64_t i = 0; i < 3; ++i) Put<std::uint64_t>(kSlots + 8 * i, 0xA000 + i);
        image_ = GameImage;
        GameImage = reinterpret_cast<HMODULE>(page_);
    }
    void TearDown() override {
        GameImage = image_;
        if (page_) VirtualFree(page_, 0, MEM_RELEASE);
    }

    template <typename T>
    void Put(std::uint32_t offset, T value) { std::memcpy(page_ + offset, &value, sizeof value); }
    char* Text(std::uint32_t offset) { return reinterpret_cast<char*>(page_ + offset); }
    void Name(const char* module) { std::strcpy(Text(0x410), module); }
    void Descriptor(std::uint32_t at, std::uint32_t names, std::uint32_t name, std::uint32_t slots) {
        Put<std::uint32_t>(at, names);
        Put<std::uint32_t>(at + 12, name);
        Put<std::uint32_t>(at + 16, slots);
    }
    const void** MemsetSlot() { return reinterpret_cast<const void**>(page_ + kSlots + 16); }
    const void* Value(std::uintptr_t v) { return reinterpret_cast<const void*>(v); }

    std::uint8_t* page_ = nullptr;
    HMODULE image_ = nullptr;
};

TEST_F(ImportSlot, FoundByItsNameWhateverItHolds) {
    for (const char* module : {"VCRUNTIME140.dll", "vcruntime140.DLL"}) {
        Name(module);
        EXPECT_EQ(MemsetImportSlot(), MemsetSlot()) << module;
    }
    // Another module's hook in the slot: still the slot, and what it holds is what is replaced.
    *MemsetSlot() = Value(0xBEEF);
    EXPECT_EQ(MemsetImportSlot(), MemsetSlot());
    EXPECT_FALSE(ReplaceImportSlot(Value(0xA002), Value(0x5555)));
    EXPECT_EQ(*MemsetSlot(), Value(0xBEEF));
    EXPECT_TRUE(ReplaceImportSlot(Value(0xBEEF), Value(0x5555)));
    EXPECT_EQ(*MemsetSlot(), Value(0x5555));
    // The slots beside it and KERNEL32.dll's memset slot are never written.
    EXPECT_EQ(*reinterpret_cast<const void**>(page_ + kSlots), Value(0xA000));
    EXPECT_EQ(*reinterpret_cast<const void**>(page_ + kSlots + 8), Value(0xA001));
    EXPECT_EQ(*reinterpret_cast<const void**>(page_ + 0x380), Value(0x1111));
}

TEST_F(ImportSlot, NoneWhereVcruntimeImportsNoMemsetByName) {
    struct Case {
        const char* name;
        void (*change)(ImportSlot&);
    } cases[] = {
        {"memset from another module", [](ImportSlot& t) { t.Name("msvcrt.dll"); }},
        {"memset by ordinal", [](ImportSlot& t) { t.Put<std::uint64_t>(0x330, 0x8000000000000020ull); }},
        {"a name that only begins with memset", [](ImportSlot& t) { std::strcpy(t.Text(0x542), "memset_s"); }},
        // The name table ends before it.
        {"after the table's end", [](ImportSlot& t) { t.Put<std::uint64_t>(0x328, 0); }},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        c.change(*this);
        EXPECT_EQ(MemsetImportSlot(), nullptr) << c.name;
        EXPECT_FALSE(ReplaceImportSlot(Value(0xA002), Value(0x5555))) << c.name;
        EXPECT_EQ(*MemsetSlot(), Value(0xA002)) << c.name;
    }
}

}  // namespace
