#pragma once
// The fingerprint of a game build that the report shows and a bug report quotes.

#include <string>

// The SHA-256 of the bytes in lower-case hex, or "(not available)" where the system cannot hash.
std::string Sha256(const std::string& bytes);
