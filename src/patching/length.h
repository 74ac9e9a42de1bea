#pragma once
// Length in bytes of the x86-64 instruction at an address (always 1 or more). Portable.

#include <cstdint>

int InstructionLength(const std::uint8_t* address);

// The same for an instruction that must end by end (the end of what may be read there): 0 if it
// would not. Nothing at or past end is read.
int InstructionLengthWithin(const std::uint8_t* address, const std::uint8_t* end);
