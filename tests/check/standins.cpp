// The DLLs the install check's tests lay out in a game's folder, each built from this file with
// one of STAND_IN_LOADER, STAND_IN_RUNTIME or STAND_IN_GAME_DLL: the checker reads their headers,
// exports and version resources, and never loads them.

#include <windows.h>

#include <mmsystem.h>

#if defined(STAND_IN_LOADER)
// An ASI loader as the check knows one: the export by which the loader marks itself.
extern "C" __declspec(dllexport) int IsUltimateASILoader() { return 1; }
#elif defined(STAND_IN_GAME_DLL)
// A DLL of the game's own that imports winmm.dll, so that Windows loads winmm.dll for the game
// through it.
extern "C" __declspec(dllexport) DWORD GameTicks() { return timeGetTime(); }
#endif

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
