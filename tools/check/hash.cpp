/*
 * Computes a SHA-256 through Windows CNG, feeding the bytes in parts to one hash object and
 * writing the digest as hex; if a step fails, the text stays empty and the fallback is returned.
 */
#include "hash.h"

#include <algorithm>
#include <cstdio>

#include <windows.h>

#include <bcrypt.h>

namespace {

// BCryptHashData takes a 32-bit count: a file of 4 GiB or more is hashed in parts.
bool HashAll(BCRYPT_HASH_HANDLE hash, const std::string& bytes) {
    constexpr std::size_t kPart = std::size_t{1} << 30;
    // 2.5 GiB goes in as parts of 1, 1 and 0.5 GiB; an empty string skips the loop and still
    // succeeds.
    for (std::size_t at = 0; at < bytes.size(); at += kPart) {
        const std::size_t n = std::min(kPart, bytes.size() - at);
        if (BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)), static_cast<ULONG>(n),
                           0) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Sha256(const std::string& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    std::string text;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 && HashAll(hash, bytes) &&
            BCryptFinishHash(hash, digest, sizeof digest, 0) == 0) {
            for (const unsigned char b : digest) {
                // Two hex digits and the terminating zero.
                char part[3];
                std::snprintf(part, sizeof part, "%02x", b);
                text += part;
            }
        }
        // Still null if creation failed; destroyed before its provider closes.
        if (hash) BCryptDestroyHash(hash);
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    return text.empty() ? "(not available)" : text;
}
