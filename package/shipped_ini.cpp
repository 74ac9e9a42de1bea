// Writes the shipped Vellorin.ini, made from the settings table, to the file named on the command
// line, byte for byte (LF line endings; the release package turns them into CRLF).
//
//   ShippedIni.exe FILE

#include <cstdio>

#include "config/settings_table.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ShippedIni.exe FILE\n", stderr);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "ShippedIni: cannot write %s\n", argv[1]);
        return 1;
    }
    const std::string text = ShippedIni();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
