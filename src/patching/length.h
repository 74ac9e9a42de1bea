#pragma once
// Length in bytes of the x86-64 instruction at an address (always 1 or more). Portable.

#include <cstdint>

int InstructionLength(const std::uint8_t* address);
