#pragma once
// Length in bytes of the x86-64 instruction at an address (always 1 or more). Portable.

#include <cstdint>

int InstructionLength(const std::uint8_t* address);

// The same for an instruction that must end by end (the end of what may be read there): 0 if it
// would not. Nothing at or past end is read.
int InstructionLengthWithin(const std::uint8_t* address, const std::uint8_t* end);

// Where the instruction at an address holds an operand counted from its own end: the target of a
// rel8 / rel32 jump, call or loop, or a RIP-relative displacement (bytes offset .. offset + size
// - 1 of the instruction). These are the bytes a linker changes when it moves code. Size 0: none.
struct RelativeOperand {
    int offset = 0;
    int size = 0;
};
RelativeOperand RelativeOperandOf(const std::uint8_t* address);
