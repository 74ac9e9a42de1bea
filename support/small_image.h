#pragma once
// Pages that pass for the loaded game image while the object lives (GameImage points at them):
// of the headers only the two fields the start's searches read, e_lfanew and SizeOfImage; every
// other byte 0. For the tests that run fix code over an image of their own.

#include <cstdint>
#include <cstring>

#include <windows.h>

#include "base/game.h"

struct SmallImage {
    explicit SmallImage(std::uint32_t size) : size(size) {
        const std::uint32_t ntHeaders = 0x40;
        std::memcpy(base + 0x3C, &ntHeaders, sizeof ntHeaders);
        std::memcpy(base + ntHeaders + 0x50, &size, sizeof size);
        GameImage = reinterpret_cast<HMODULE>(base);
    }
    ~SmallImage() {
        GameImage = previous;
        VirtualFree(base, 0, MEM_RELEASE);
    }
    SmallImage(const SmallImage&) = delete;
    SmallImage& operator=(const SmallImage&) = delete;

    std::uint32_t size;
    std::uint8_t* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    HMODULE previous = GameImage;
};
