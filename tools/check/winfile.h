#pragma once
// Paths and file heads as the checker's Windows parts need them.

#include <string>

// UTF-16 text as UTF-8, and back: what the checker shows and writes is UTF-8.
std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Whether the file can be read and begins with MZ, as every executable does.
bool BeginsWithMZ(const std::wstring& path);
