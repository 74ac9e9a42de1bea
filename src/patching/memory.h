#pragma once
// Writes into the game's image through one bracket: change the protection of exactly the bytes
// written, write them, put the previous protection back, flush the instruction cache and tell the
// write listener (memory_listener.h), which the start's signature index is while it stands. Each reports whether the write happened (false: the protection change
// was refused and nothing was written).

#include <cstddef>
#include <cstdint>

// A run of bytes, written under PAGE_EXECUTE_READWRITE.
bool WriteProtected(void* address, const void* bytes, std::size_t count);
// One 32-bit value as one 4-byte store, under PAGE_EXECUTE_WRITECOPY.
bool WriteProtectedValue(void* address, std::uint32_t value);
// An 8-byte pointer slot (the import table), under PAGE_READWRITE.
bool WriteProtectedPointer(void* slot, const void* value);

// The same bracket for a write that makes its own stores (a detour's jump): write(context) runs
// with [address, address + count) under PAGE_EXECUTE_READWRITE, as WriteProtected's copy does.
bool WriteProtectedWith(void* address, std::size_t count, void (*write)(void* context), void* context);
// The same with any callable: write() makes the stores.
template <typename Write>
bool WriteProtectedWith(void* address, std::size_t count, Write write) {
    return WriteProtectedWith(
        address, count, [](void* context) { (*static_cast<Write*>(context))(); }, &write);
}

// A store of the whole width in one instruction, at any alignment (immediates in code are not
// aligned).
template <typename T>
void StoreWhole(void* address, T value) {
    using Unaligned [[gnu::aligned(1), gnu::may_alias]] = T;
    *static_cast<volatile Unaligned*>(address) = value;
}
