#pragma once
// Who hears of the writes that the protected-write bracket (memory.h) makes: one listener at a
// time, told of every write once its bytes are in place. The start's signature index listens
// while it stands, so that it rechecks the bytes each write changed without the write primitive
// knowing of it. Portable: no <windows.h>.

#include <cstddef>

using WriteListener = void (*)(const void* address, std::size_t count) noexcept;

// Runs once, before the bracket's next write changes anything, and is then dropped: the start's
// index threads are joined there, so that none of them is left by the time the game's code
// changes. Puts hook in place of any earlier one (null: none).
using BeforeWrite = void (*)() noexcept;
void BeforeNextWrite(BeforeWrite hook) noexcept;
// The bracket's call before it writes.
void NotifyWriteAhead() noexcept;

// Puts listener in place of any earlier one (null: none).
void ListenToWrites(WriteListener listener) noexcept;
// The bracket's report of a write of count bytes at address; a no-op while no one listens.
void NotifyWrite(const void* address, std::size_t count) noexcept;
