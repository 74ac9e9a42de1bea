#pragma once
// Writes into the game's image through one bracket: change the protection of exactly the bytes
// written, write them, put the previous protection back. Each reports whether the write happened
// (false: the protection change was refused and nothing was written).

#include <cstddef>
#include <cstdint>

// A run of bytes, written under PAGE_EXECUTE_READWRITE.
bool WriteProtected(void* address, const void* bytes, std::size_t count);
// One 32-bit value as one 4-byte store, under PAGE_EXECUTE_WRITECOPY.
bool WriteProtectedValue(void* address, std::uint32_t value);
// An 8-byte pointer slot (the import table), under PAGE_READWRITE.
bool WriteProtectedPointer(void* slot, const void* value);
