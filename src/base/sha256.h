#pragma once
// SHA-256 of a byte stream, fed in parts of any size. The fix ties a signature file to the one
// build of the game it was written for by the hash of the executable's file, read from disk
// once; Windows offers the hash only in DLLs the fix does not import. Portable: no <windows.h>.
//
// The 64-byte blocks go through the processor's SHA-256 instructions where it has them, and
// through portable C++ elsewhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    // How the blocks are compressed. Both give the same digest; the tests run each.
    enum class Blocks { Portable, ShaInstructions };
    // ShaInstructions where machine::HasSha() and HasSsse3() say the processor has them.
    static bool CanUse(Blocks blocks);

    // The fastest this processor can use.
    Sha256();
    // Portable where !CanUse(blocks).
    explicit Sha256(Blocks blocks);
    void Add(const void* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hex digits. Ends the hash: add nothing after.
    std::string HexDigest();

private:
    // The state a, b, ..., h, and the count of 64-byte blocks at data that go through it.
    using Compress = void (*)(std::uint32_t* state, const std::uint8_t* data, std::size_t count);

    std::array<std::uint32_t, 8> state_;
    Compress compress_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t total_ = 0;  // bytes added
};
