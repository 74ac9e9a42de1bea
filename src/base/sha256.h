#pragma once
// SHA-256 of a byte stream, fed in parts of any size. The fix ties a signature file to the one
// build of the game it was written for by the hash of the executable's file, read from disk
// once; Windows offers the hash only in DLLs the fix does not import. Portable: no <windows.h>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Add(const void* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hex digits. Ends the hash: add nothing after.
    std::string HexDigest();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t total_ = 0;  // bytes added
};
