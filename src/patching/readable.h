#pragma once
// The parts of an image that may be read. A protected or wrapped executable can hold pages that
// are reserved, uncommitted or mapped without access; a read there faults. The scanner and the
// fix's site checks read only what this gives.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ByteRange {
    const std::uint8_t* begin;
    const std::uint8_t* end;
};

// The readable parts of [base, base + size), in address order, neighbours joined: committed pages
// whose protection lets them be read, as the system reports them (VirtualQuery). Built for the
// host, where no such query exists, it is the whole range.
std::vector<ByteRange> ReadableParts(const void* base, std::size_t size);

// The parts of [base, base + size) that may be read and run as code (PAGE_EXECUTE_READ and its
// writable kinds), in address order, neighbours joined; the whole range on the host. Another mod's
// hook jumps from there: a jump anywhere else never runs.
std::vector<ByteRange> CodeParts(const void* base, std::size_t size);
