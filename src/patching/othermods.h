#pragma once
// What the process holds outside the game image, for naming the mod whose jump stands where a fix
// would write: the module an address lies in, and pointers read only where memory allows it.

#include <cstdint>
#include <optional>
#include <string>

// The file name (without its folder) of the module that holds address; empty if none does. The
// module's reference count is left as it is.
std::string ModuleFileNameAt(std::uintptr_t address);

// The 8-byte value at address when all of it lies in committed memory that may be read.
std::optional<std::uint64_t> ReadPointerIfReadable(std::uintptr_t address);

// Whether address lies in committed memory that code may run from: where a hook's jump must go.
bool MayRunAt(std::uintptr_t address);
