#include "patching/memory.h"

#include <windows.h>

#include <cstring>

#include "patching/memory_listener.h"

namespace {

// Changes the protection of exactly [address, address + count), runs the write and puts the
// previous protection back. A refused change stops here: nothing is written or restored.
template <typename Write>
bool Bracket(void* address, std::size_t count, DWORD protection, Write write) {
    NotifyWriteAhead();
    DWORD previous = 0;
    if (!VirtualProtect(address, count, protection, &previous)) {
        return false;
    }
    write();
    DWORD during = 0;
    VirtualProtect(address, count, previous, &during);
    // Windows asks this of any program that changes code it may run.
    FlushInstructionCache(GetCurrentProcess(), address, count);
    // Whoever keeps what the image holds (the start's signature index) learns of these bytes.
    NotifyWrite(address, count);
    return true;
}

}  // namespace

bool WriteProtected(void* address, const void* bytes, std::size_t count) {
    return Bracket(address, count, PAGE_EXECUTE_READWRITE,
                   [&] { std::memcpy(address, bytes, count); });
}

bool WriteProtectedValue(void* address, std::uint32_t value) {
    return Bracket(address, sizeof value, PAGE_EXECUTE_WRITECOPY, [&] { StoreWhole(address, value); });
}

bool WriteProtectedPointer(void* slot, const void* value) {
    const auto pointer = reinterpret_cast<std::uintptr_t>(value);
    return Bracket(slot, sizeof pointer, PAGE_READWRITE, [&] { StoreWhole(slot, pointer); });
}

bool WriteProtectedWith(void* address, std::size_t count, void (*write)(void* context), void* context) {
    return Bracket(address, count, PAGE_EXECUTE_READWRITE, [&] { write(context); });
}
