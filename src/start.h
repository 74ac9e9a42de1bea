#pragma once
// The deferred start: the game's first memset call through its import slot enters StartRoutine,
// which puts back what the slot held (the real memset, or another module's hook on it), runs
// every step once on that game thread, and only then does the memset the game asked for.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

using MemsetFunction = void*(__cdecl*)(void*, int, std::size_t);

// What the memset import slot held at attach (the memset of "VCRUNTIME140.dll", or another
// module's hook on it): StartRoutine calls it, and puts it back in the slot.
extern MemsetFunction RealMemset;
// Held by every entry into StartRoutine, through all the steps of the first.
extern std::mutex StartMutex;
// True from the moment the first entry begins its steps; read and written only under StartMutex.
extern bool bStarted;

// What a step of the start does besides its own work, for runs of the start outside the game
// (the offline checker, the benchmarks) that leave some steps out.
enum StepRole : unsigned {
    kFixes = 0,               // reads the settings, finds the game or changes its code
    kOpensLog = 1u << 0,      // opens the log file
    kIndexesImage = 1u << 1,  // reads the whole image once for the searches after it
    kWaits = 1u << 2,         // only waits (the injection delay)
};

// One step of the first start: its name for the log, and what it runs.
struct StartStep {
    const char* name;
    void (*run)();
    unsigned roles = kFixes;
};

// The steps, in order. Tests point it at steps of their own.
extern std::span<const StartStep> StartSteps;

struct Site;
struct FixStep;
// Every site the start may search, each once, in the order of the steps that search it.
std::vector<Site> StartSites();
// Every fix step, group by group in the start's order, as each group declares it.
std::vector<const FixStep*> StartFixSteps();

// Runs one step; a C++ exception it throws is logged as an error line and goes no further, so
// it never reaches the game's memset caller nor stops the later steps.
void RunStep(const StartStep& step);

// In the game's memset slot in place of memset, with its signature and calling convention.
extern "C" void* __cdecl StartRoutine(void* destination, int value, std::size_t count);

// The relative address of the import slot for memset of "VCRUNTIME140.dll" (any letter case) in
// the size bytes of an image laid out as the loader maps it: the slot whose entry in that module's
// import name table is the hint/name entry "memset" (patching/imports.h). 0 if the image imports
// no memset by name from it, and so the fix never starts in it. Reads only inside the image.
std::uint32_t MemsetImportSlotIn(const std::uint8_t* image, std::size_t size);

// The game's import slot for memset, found as above over its SizeOfImage bytes; null if it has
// none. Whatever the slot holds (the runtime's memset, or another module's hook) is left to the
// caller.
const void** MemsetImportSlot();

// Stores to into the memset import slot if it holds from; false where it wrote nothing. Both
// directions of the redirection use it: at the start it puts the saved value back only where the
// slot still holds StartRoutine, so that a module that redirected the slot since keeps its hook.
bool ReplaceImportSlot(const void* from, const void* to);
