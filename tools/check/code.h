#pragma once
// The instructions of a game image near a place, as the length decoder reads them: where each
// one begins, and which bytes are operands that a linker rewrites when it moves code (the target
// of a rel8 or rel32 jump or call, a RIP-relative displacement). The checker's diagnosis asks
// this of the places it shows and of the signatures it proposes; the game never runs it.
// Portable: no <windows.h>.
//
// Code carries no marks of where its instructions begin, so the reader takes a boundary before
// the bytes it is asked about: it decodes from each of the 49 offsets 16 to 64 bytes before
// them; a stream that starts inside an instruction falls into step with the true one within a
// few instructions, and the first start that most streams reach from there on is the boundary.
// The image is read in blocks of 64 bytes, each from its own boundary, and each block is read
// once.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace code {

class Reader {
public:
    // The image's bytes [0, size); the decoder never starts within its last 16 bytes.
    Reader(const std::uint8_t* image, std::size_t size) : image_(image), size_(size) {}

    // Whether an instruction begins at `at`.
    bool StartsInstruction(std::size_t at) const;
    // Whether the byte at `at` is part of a rel8 / rel32 target or a RIP-relative displacement.
    bool Relinks(std::size_t at) const;
    // Where the instruction that holds the byte at `at` begins (at itself for a start; at most
    // 15 bytes before it).
    std::size_t InstructionAt(std::size_t at) const;
    // The instruction starts in [from, to), ascending.
    std::vector<std::size_t> Starts(std::size_t from, std::size_t to) const;
    // Whether the instructions decoded from `from` on (taking it for a start) begin one at `at`.
    bool Lands(std::size_t from, std::size_t at) const;

private:
    static constexpr std::size_t kBlock = 64;
    struct Block {
        std::uint64_t starts = 0;   // bit i: an instruction begins at the block's byte i
        std::uint64_t relinks = 0;  // bit i: the block's byte i is a relative operand's
    };
    const Block& BlockOf(std::size_t at) const;
    Block Read(std::size_t begin) const;
    std::size_t Boundary(std::size_t begin, std::size_t& before) const;
    bool Decodable(std::size_t at) const { return at + 16 <= size_; }

    const std::uint8_t* image_;
    std::size_t size_;
    mutable std::unordered_map<std::size_t, Block> blocks_;
};

}  // namespace code
