// Starts a program with DLLs loaded into it before its own code runs, as an ASI loader does for a
// game: the process is created suspended, and for each DLL a thread of ours in that process calls
// LoadLibraryW and is waited for. The first such thread also runs the process's start-up (its
// imports, VCRUNTIME140.dll among them, are loaded then), so a DLL's attach sees the import slots
// filled. Only then is the main thread resumed. With no DLL named the program is started the same
// way, so two runs differ only in the DLLs.
//
//   RealLauncher.exe [--load DLL]... -- PROGRAM [ARGUMENTS...]
//
// The program gets our standard handles; we exit with its exit code, or with 200 and a line on
// standard error if we could not start it or load a DLL into it.

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

namespace {

constexpr DWORD kLauncherFailed = 200;
HANDLE Child = nullptr;  // the suspended program, ended if it cannot be set up

[[noreturn]] void Fail(const std::wstring& what) {
    const DWORD error = GetLastError();
    if (Child != nullptr) TerminateProcess(Child, kLauncherFailed);
    std::fwprintf(stderr, L"RealLauncher: %ls (error %lu)\n", what.c_str(), error);
    ExitProcess(kLauncherFailed);
}

// Our own command line after the "--" token, passed on as the program's command line unchanged.
// Tokens are split as the C runtime does for arguments without embedded quotes, which is all
// our own arguments need.
const wchar_t* ProgramCommandLine(const wchar_t* line) {
    const wchar_t* p = line;
    while (*p) {
        while (*p == L' ' || *p == L'\t') ++p;
        const wchar_t* start = p;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'"') quoted = !quoted;
            ++p;
        }
        if (p - start == 2 && start[0] == L'-' && start[1] == L'-') {
            while (*p == L' ' || *p == L'\t') ++p;
            return p;
        }
    }
    return nullptr;
}

void LoadInto(HANDLE process, const std::wstring& dll) {
    const SIZE_T bytes = (dll.size() + 1) * sizeof(wchar_t);
    void* remote = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr || !WriteProcessMemory(process, remote, dll.c_str(), bytes, nullptr)) {
        Fail(L"cannot write the DLL's name into the process");
    }
    // kernel32.dll lies at the same address in every process, so our LoadLibraryW is theirs.
    auto* loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, loadLibrary, remote, 0, nullptr);
    if (thread == nullptr) Fail(L"cannot start a thread in the process");
    WaitForSingleObject(thread, INFINITE);
    DWORD module = 0;  // the low half of the HMODULE: 0 if LoadLibraryW failed
    GetExitCodeThread(thread, &module);
    CloseHandle(thread);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    if (module == 0) Fail(L"LoadLibraryW failed in the process for " + dll);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> dlls;
    int i = 1;
    for (; i + 1 < argc && std::wstring(argv[i]) == L"--load"; i += 2) dlls.emplace_back(argv[i + 1]);
    const wchar_t* program = ProgramCommandLine(GetCommandLineW());
    if (i >= argc || std::wstring(argv[i]) != L"--" || program == nullptr || *program == 0) {
        std::fwprintf(stderr, L"usage: RealLauncher [--load DLL]... -- PROGRAM [ARGUMENTS...]\n");
        return kLauncherFailed;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    std::wstring commandLine = program;  // CreateProcessW may write into it
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info)) {
        Fail(L"cannot start " + commandLine);
    }
    Child = info.hProcess;
    for (const std::wstring& dll : dlls) LoadInto(info.hProcess, dll);

    ResumeThread(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = kLauncherFailed;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
