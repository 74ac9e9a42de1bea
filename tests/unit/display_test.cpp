// The custom resolution step on a resolution site planted in this program's own image (the
// search covers the whole image of the main module, data included).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fixes/common.h"
#include "fixes/display.h"
#include "base/game.h"
#include "base/log.h"

namespace {

// Four stores of 1280, 720, 1280, 720, as the games set up their render size.
std::uint8_t gResolutionSite[] = {
    0xC7, 0x45, 0x10, 0x00, 0x05, 0x00, 0x00,  // mov dword [rbp+0x10], 1280
    0xC7, 0x45, 0x14, 0xD0, 0x02, 0x00, 0x00,  // mov dword [rbp+0x14], 720
    0xC7, 0x43, 0x08, 0x00, 0x05, 0x00, 0x00,  // mov dword [rbx+0x08], 1280
    0xC7, 0x43, 0x0C, 0xD0, 0x02, 0x00, 0x00,  // mov dword [rbx+0x0C], 720
};

// The address as the log must show it, formatted here rather than by the fix helpers.
std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

struct Case {
    int width, height;
    std::vector<std::string> events;  // after "MG/MG2 | MGS 2 | MGS 3: Custom Resolution: "
    std::uint32_t widthImmediate, heightImmediate;
};

TEST(CustomResolution, WritesTheSizeOrRefusesOneThatIsNotUsable) {
    const std::string address = "Address is " + Hex(gResolutionSite + 3);
    const Case cases[] = {
        {2560, 1440, {address, "New Custom Resolution = 2560x1440"}, 2560, 1440},
        // Only when the desktop size could not be had do the sizes stay below 1.
        {0, 0, {"No usable resolution (0x0), not patched."}, 1280, 720},
        {1920, -1, {"No usable resolution (1920x-1), not patched."}, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::sprintf("%dx%d", c.width, c.height));
        static const std::uint8_t kOriginal[sizeof gResolutionSite] = {
            0xC7, 0x45, 0x10, 0x00, 0x05, 0x00, 0x00, 0xC7, 0x45, 0x14, 0xD0, 0x02, 0x00, 0x00,
            0xC7, 0x43, 0x08, 0x00, 0x05, 0x00, 0x00, 0xC7, 0x43, 0x0C, 0xD0, 0x02, 0x00, 0x00};
        std::memcpy(gResolutionSite, kOriginal, sizeof kOriginal);
        ResetConfigForTests();
        ExeName = kExeMGS2;
        bCustomResolution = true;
        iCustomResX = c.width;
        iCustomResY = c.height;

        vlog::Capture capture;
        FixResolutionAndWindow();

        std::vector<std::string> expected;
        for (const auto& event : c.events) expected.push_back("MG/MG2 | MGS 2 | MGS 3: Custom Resolution: " + event);
        EXPECT_EQ(capture.Messages(), expected);
        for (int offset : {3, 17}) {
            std::uint32_t value;
            std::memcpy(&value, gResolutionSite + offset, sizeof value);
            EXPECT_EQ(value, c.widthImmediate) << "at +" << offset;
        }
        for (int offset : {10, 24}) {
            std::uint32_t value;
            std::memcpy(&value, gResolutionSite + offset, sizeof value);
            EXPECT_EQ(value, c.heightImmediate) << "at +" << offset;
        }
    }
    ResetConfigForTests();
    ExeName.clear();
}

}  // namespace
