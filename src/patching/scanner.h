#pragma once
// Byte-signature search over a loaded PE image. Portable: no <windows.h>.
//
// A signature is text: two-digit hexadecimal bytes and "??" or "?" wildcards, one separator
// after each token, for example "75 ? C7 05 ? ? ? ? 01 00 00 00 C3".
//
// One search reads the whole image at memory speed (Find), and the start searches once for each
// site of the game's fix steps. So the start first reads the image once for every signature it
// may search (index.h), and PatternScan then answers from the matches kept, the same as the scan.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scanner {

// One element per token: the byte value, or -1 for a wildcard.
std::vector<std::int32_t> ParseSignature(const char* signature);

// The first offset i < size - n at which the parsed signature matches, as the address data + i;
// null if none.
const std::uint8_t* Find(const std::uint8_t* data, std::size_t size,
                         const std::vector<std::int32_t>& pattern);

// The plain forward search Find must agree with; kept for the tests and the benchmark.
const std::uint8_t* FindReference(const std::uint8_t* data, std::size_t size,
                                  const std::vector<std::int32_t>& pattern);

}  // namespace scanner
