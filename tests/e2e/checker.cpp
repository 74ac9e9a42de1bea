// Runs inside a synthetic game process after the game's first memset calls and checks what only
// the process can see. The game image hands it a table (game.asm, Rig). It writes its findings
// to E2ECheck.txt in the current folder for the runner, one per line:
//   asi <base> <size>                where Vellorin.asi is loaded (0 0: not loaded)
//   copy <base> <path>               every module that exports Vellorin's marker, in load order
//   memset <address>                 the memset of the module the image imports it from
//   othermod <hook> <saved> <calls>  the other mod (othermod.cpp), if loaded: its hook, what the
//                                    slot held when it took it, and the calls its hook counted
//   sitemod <address> <bytes>        the mod that hooks a game place (sitemod.cpp), if loaded and
//                                    it wrote: where, and the bytes it wrote there
//   call <i> <slot called> <slot now> <intro after>
//                                    each memset call of the game: the slot's value it called,
//                                    the slot now, the intro state immediate once it returned
//   first-memset <ticks> <per second> how long the first memset took, by the game's own counter
//   busy <rounds before> <rounds after> <seen> <exit code> <wait>
//                                    the game thread that ran during the start: its rounds when
//                                    the first memset began and ended, the intro state immediate
//                                    it saw last, how it ended (wait 0: it did)
//   protect <name> <before> <after>  page protection of a watched address before and after start
//   pages <count>                    pages of read-only sections and headers checked as below
//   section <name> <rva> <bytes>     every read-only section of the game image, as it is now
//   detour <rva> <target> <bytes>    an absolute jump into Vellorin.asi, and the code it reaches
//   run <name> <value>...            what a place of the game leaves behind when it runs now
//   fail <text>                      a check that failed; the exit code is then 1

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <psapi.h>

namespace {

struct MemsetCall {
    std::uint8_t* destination;
    std::uint64_t value;
    std::uint64_t count;
    void* result;
    const void* slotSeen;  // the slot as read for the call, and called
    std::uint64_t introAfter;  // the intro state immediate once the call returned (0: no place)
};

struct Watch {
    const char* name;
    const void* address;
    std::uint64_t protectionBefore;
};

struct Run {
    const char* name;
    void (*routine)();
    const std::uint8_t* results;
    std::uint64_t count;
    std::uint64_t width;  // bytes per result: 1, 4 or 8
};

struct Busy {
    std::uint64_t roundsBefore;
    std::uint64_t roundsAfter;
    std::uint64_t seen;
    std::uint64_t exitCode;
    std::uint64_t wait;
};

struct Rig {
    void* const* memsetSlot;
    const char* memsetModule;
    HMODULE asi;
    const MemsetCall* calls;
    std::uint64_t callCount;
    const Watch* watches;
    std::uint64_t watchCount;
    const Run* runs;
    std::uint64_t runCount;
    const std::int64_t* firstMemsetTicks;
    const std::uint32_t* pageProtections;  // of each page of the image, before the start
    std::uint64_t pageCount;
    const Busy* busy;                      // null: no such thread
};

class Report {
public:
    Report() : file_(std::fopen("E2ECheck.txt", "w")) {}
    ~Report() {
        if (file_) std::fclose(file_);
    }
    bool Open() const { return file_ != nullptr; }
    int Failures() const { return failures_; }

    // Each line reaches the disk before the next check, which may crash the process.
    void Line(const std::string& text) {
        std::fputs(text.c_str(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }
    void Fail(const std::string& text) {
        ++failures_;
        Line("fail " + text);
    }

private:
    std::FILE* file_;
    int failures_ = 0;
};

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// Each call returned its destination and filled count bytes with its value.
void CheckCalls(const Rig& rig, Report& report) {
    for (std::uint64_t i = 0; i < rig.callCount; ++i) {
        const MemsetCall& call = rig.calls[i];
        report.Line("call " + std::to_string(i) + " " + Hex(reinterpret_cast<std::uintptr_t>(call.slotSeen)) +
                    " " + Hex(reinterpret_cast<std::uintptr_t>(*rig.memsetSlot)) + " " +
                    Hex(call.introAfter));
        if (call.result != call.destination) {
            report.Fail("memset call " + std::to_string(i) + " returned " +
                        Hex(reinterpret_cast<std::uintptr_t>(call.result)) + ", not its destination " +
                        Hex(reinterpret_cast<std::uintptr_t>(call.destination)));
        }
        for (std::uint64_t j = 0; j < call.count; ++j) {
            if (call.destination[j] != static_cast<std::uint8_t>(call.value)) {
                report.Fail("memset call " + std::to_string(i) + " left byte " + std::to_string(j) +
                            " at " + Hex(call.destination[j]) + ", not " + Hex(call.value));
                break;
            }
        }
    }
}

std::vector<HMODULE> Modules() {
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    K32EnumProcessModules(GetCurrentProcess(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                          &needed);
    modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
    return modules;
}

// The other mod's hook, or null where it is not loaded.
const void* OtherModHook() {
    for (HMODULE module : Modules()) {
        if (FARPROC hook = GetProcAddress(module, "OtherModMemset")) return reinterpret_cast<const void*>(hook);
    }
    return nullptr;
}

// Every copy of Vellorin (by its marker), and the other mod with what it saw.
void ReportModules(Report& report) {
    for (HMODULE module : Modules()) {
        if (GetProcAddress(module, "VellorinInstance") != nullptr) {
            char path[MAX_PATH] = {};
            GetModuleFileNameA(module, path, MAX_PATH);
            report.Line("copy " + Hex(reinterpret_cast<std::uintptr_t>(module)) + " " + path);
        }
        const auto* calls = reinterpret_cast<const LONG64*>(GetProcAddress(module, "OtherModCalls"));
        const auto* saved = reinterpret_cast<void* const*>(GetProcAddress(module, "OtherModSaved"));
        const auto hook = reinterpret_cast<std::uintptr_t>(GetProcAddress(module, "OtherModMemset"));
        if (calls != nullptr && saved != nullptr && hook != 0) {
            report.Line("othermod " + Hex(hook) + " " + Hex(reinterpret_cast<std::uintptr_t>(*saved)) + " " +
                        std::to_string(*calls));
        }
        const auto* site = reinterpret_cast<const std::uintptr_t*>(GetProcAddress(module, "OtherSiteAddress"));
        const auto* length = reinterpret_cast<const std::uint32_t*>(GetProcAddress(module, "OtherSiteLength"));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(GetProcAddress(module, "OtherSiteBytes"));
        if (site != nullptr && length != nullptr && bytes != nullptr && *site != 0) {
            std::string written;
            for (std::uint32_t i = 0; i < *length; ++i) {
                static const char kDigits[] = "0123456789abcdef";
                written += kDigits[bytes[i] >> 4];
                written += kDigits[bytes[i] & 15];
            }
            report.Line("sitemod " + Hex(*site) + " " + written);
        }
    }
}

// The import slot holds the real memset of the module the image imports it from, or, where the
// other mod is loaded, that mod's hook, which it keeps.
void CheckSlot(const Rig& rig, Report& report) {
    const HMODULE module = GetModuleHandleA(rig.memsetModule);
    const void* real = module ? reinterpret_cast<const void*>(GetProcAddress(module, "memset")) : nullptr;
    report.Line("memset " + Hex(reinterpret_cast<std::uintptr_t>(real)));
    const void* hook = OtherModHook();
    if (real == nullptr) {
        report.Fail(std::string("no memset in ") + rig.memsetModule);
    } else if (hook != nullptr && *rig.memsetSlot != hook) {
        report.Fail("memset slot holds " + Hex(reinterpret_cast<std::uintptr_t>(*rig.memsetSlot)) +
                    ", not the other mod's hook " + Hex(reinterpret_cast<std::uintptr_t>(hook)));
    } else if (hook == nullptr && *rig.memsetSlot != real) {
        report.Fail("memset slot holds " + Hex(reinterpret_cast<std::uintptr_t>(*rig.memsetSlot)) +
                    ", not " + rig.memsetModule + "'s memset " +
                    Hex(reinterpret_cast<std::uintptr_t>(real)));
    }
}

void CheckProtections(const Rig& rig, Report& report) {
    for (std::uint64_t i = 0; i < rig.watchCount; ++i) {
        const Watch& watch = rig.watches[i];
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(watch.address, &info, sizeof info) != sizeof info) {
            report.Fail(std::string("VirtualQuery failed at ") + watch.name);
            continue;
        }
        report.Line(std::string("protect ") + watch.name + " " + Hex(watch.protectionBefore) + " " +
                    Hex(info.Protect));
        if (info.Protect != watch.protectionBefore) {
            report.Fail(std::string("page protection at ") + watch.name + " is " + Hex(info.Protect) +
                        ", was " + Hex(watch.protectionBefore));
        }
    }
}

const IMAGE_NT_HEADERS64* NtHeaders(const void* module) {
    const auto* base = static_cast<const std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
}

// Every page of the headers and of the sections the game never writes has the protection it
// had before the start. (A written data page may change from write-copy to read-write.)
void CheckPages(const Rig& rig, Report& report) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
    const IMAGE_NT_HEADERS64* nt = NtHeaders(base);
    const std::uint64_t pages = (nt->OptionalHeader.SizeOfImage + 0xFFF) / 0x1000;
    if (rig.pageCount != pages) {
        report.Fail("the image noted " + std::to_string(rig.pageCount) + " page protections of " +
                    std::to_string(pages));
    }
    std::uint64_t checked = 0;
    for (std::uint64_t i = 0; i < std::min(pages, rig.pageCount); ++i) {
        const std::uint64_t rva = i * 0x1000;
        bool writable = false;
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
        for (unsigned k = 0; k < nt->FileHeader.NumberOfSections; ++k, ++section) {
            const std::uint64_t end = section->VirtualAddress + ((section->Misc.VirtualSize + 0xFFF) & ~0xFFFull);
            if (rva >= section->VirtualAddress && rva < end &&
                (section->Characteristics & IMAGE_SCN_MEM_WRITE)) {
                writable = true;
            }
        }
        if (writable) continue;
        ++checked;
        MEMORY_BASIC_INFORMATION info{};
        VirtualQuery(base + rva, &info, sizeof info);
        if (info.Protect != rig.pageProtections[i]) {
            report.Fail("page protection at rva " + Hex(rva) + " is " + Hex(info.Protect) + ", was " +
                        Hex(rig.pageProtections[i]));
        }
    }
    report.Line("pages " + std::to_string(checked));
}

void ReportTiming(const Rig& rig, Report& report) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    report.Line("first-memset " + std::to_string(*rig.firstMemsetTicks) + " " +
                std::to_string(frequency.QuadPart));
}

void ReportBusy(const Rig& rig, Report& report) {
    if (rig.busy == nullptr) return;
    const Busy& busy = *rig.busy;
    report.Line("busy " + std::to_string(busy.roundsBefore) + " " + std::to_string(busy.roundsAfter) +
                " " + Hex(busy.seen) + " " + Hex(busy.exitCode) + " " + Hex(busy.wait));
    if (busy.wait != 0) report.Fail("the busy game thread did not end when told to");
}

// Every FF 25 00 00 00 00 whose 8-byte destination lies in [asi, asi + asiSize).
void ReportDetours(const std::uint8_t* base, const IMAGE_SECTION_HEADER& section,
                   const std::uint8_t* asi, std::size_t asiSize, Report& report) {
    static constexpr std::uint8_t kJump[] = {0xFF, 0x25, 0, 0, 0, 0};
    const std::uint8_t* begin = base + section.VirtualAddress;
    const std::size_t size = section.Misc.VirtualSize;
    for (std::size_t i = 0; i + 14 <= size; ++i) {
        if (std::memcmp(begin + i, kJump, sizeof kJump) != 0) continue;
        const std::uint8_t* target;
        std::memcpy(&target, begin + i + 6, sizeof target);
        if (target < asi || target >= asi + asiSize) continue;
        const std::size_t shown = std::min<std::size_t>(64, asi + asiSize - target);
        report.Line("detour " + Hex(section.VirtualAddress + i) + " " +
                    Hex(reinterpret_cast<std::uintptr_t>(target)) + " " + HexBytes(target, shown));
    }
}

void DumpReadOnlySections(const Rig& rig, Report& report) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
    const auto* asi = reinterpret_cast<const std::uint8_t*>(rig.asi);
    const std::size_t asiSize = asi ? NtHeaders(asi)->OptionalHeader.SizeOfImage : 0;
    const IMAGE_NT_HEADERS64* nt = NtHeaders(base);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        // Written ones change, and one mapped without read access cannot be read at all.
        if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) || !(section->Characteristics & IMAGE_SCN_MEM_READ)) {
            continue;
        }
        char name[9] = {};
        std::memcpy(name, section->Name, 8);
        report.Line(std::string("section ") + name + " " + Hex(section->VirtualAddress) + " " +
                    HexBytes(base + section->VirtualAddress, section->Misc.VirtualSize));
        if (asi) ReportDetours(base, *section, asi, asiSize, report);
    }
}

void RunPlaces(const Rig& rig, Report& report) {
    for (std::uint64_t i = 0; i < rig.runCount; ++i) {
        const Run& run = rig.runs[i];
        run.routine();
        std::string line = std::string("run ") + run.name;
        for (std::uint64_t j = 0; j < run.count; ++j) {
            std::uint64_t value = 0;
            std::memcpy(&value, run.results + j * run.width, run.width);
            line += ' ';
            line += Hex(value);
        }
        report.Line(line);
    }
}

}  // namespace

extern "C" __declspec(dllexport) int Check(const Rig* rig) {
    Report report;
    if (!report.Open()) return 2;
    const std::uint64_t asiSize = rig->asi ? NtHeaders(rig->asi)->OptionalHeader.SizeOfImage : 0;
    report.Line("asi " + Hex(reinterpret_cast<std::uintptr_t>(rig->asi)) + " " + Hex(asiSize));
    ReportModules(report);
    CheckCalls(*rig, report);
    CheckSlot(*rig, report);
    CheckProtections(*rig, report);
    CheckPages(*rig, report);
    ReportTiming(*rig, report);
    ReportBusy(*rig, report);
    DumpReadOnlySections(*rig, report);
    RunPlaces(*rig, report);
    report.Line("done");
    return report.Failures() == 0 ? 0 : 1;
}
