// DeriveGeometry: aspect, multiplier and the centred 16:9 HUD area in 32-bit float arithmetic,
// the desktop fallback and the desktop that cannot be had.

#include "config/geometry.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "base/log.h"

namespace {

using Lines = std::vector<std::string>;

constexpr float kAny = NAN;  // a value the case leaves to its log line

// Compares bit patterns rather than values, so there is no tolerance and 0.0 does not pass for
// -0.0. An expected NaN ends the check at once, which is how kAny skips a field. The expected
// value comes first; swapped arguments would let an actual NaN pass unnoticed.
void ExpectBits(float expected, float actual, const char* name) {
    if (std::isnan(expected)) return;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(actual), std::bit_cast<std::uint32_t>(expected))
        << name << ": " << actual << " instead of " << expected;
}

// What TestDesktop answers with. These are globals because QueryDesktopSize is a plain function
// pointer and can carry no state of its own; SetUp resets them before each test.
int gDesktopRight = 0;
int gDesktopBottom = 0;
bool gDesktopAvailable = true;
int gDesktopQueries = 0;

// Takes the place of the real desktop query. A refusal still counts as a query and leaves both
// outputs as the caller had them.
bool TestDesktop(int& right, int& bottom) {
    ++gDesktopQueries;
    if (!gDesktopAvailable) return false;
    right = gDesktopRight;
    bottom = gDesktopBottom;
    return true;
}

// The settings, the derived geometry and the query pointer are all globals, so each test starts
// from a reset and gives the real query back at the end.
class GeometryTest : public testing::Test {
protected:
    void SetUp() override {
        ResetConfigForTests();
        previous_ = QueryDesktopSize;
        QueryDesktopSize = TestDesktop;
        gDesktopRight = 0;
        gDesktopBottom = 0;
        gDesktopAvailable = true;
        gDesktopQueries = 0;
        // Switched on after the reset, so that a test can see DeriveGeometry turn them off.
        bAspectFix = true;
        bHUDFix = true;
    }
    void TearDown() override {
        QueryDesktopSize = previous_;
        ResetConfigForTests();
    }

    // Runs the derivation with the log captured and returns its lines in order. An error line
    // fails the calling test here, so the callers compare only the ordinary messages.
    static Lines Derive() {
        vlog::Capture capture;
        DeriveGeometry();
        EXPECT_TRUE(capture.ErrorMessages().empty());
        return capture.Messages();
    }

private:
    bool (*previous_)(int&, int&) = nullptr;
};

// 16/9 has no exact float. Its fraction 7/9 scaled by 2^23 is 6524472.89, which rounds to 6524473
// = 0x638E39; with the exponent bits for 1.0 this makes 0x3FE38E39.
TEST(NativeAspect, IsTheFloatNearestSixteenNinths) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fNativeAspect), 0x3FE38E39u);
}

struct ResolutionCase {
    int width, height;
    bool narrow, native;
    float multiplier, hudWidth, hudHeight, hudWidthOffset, hudHeightOffset;
    // The integer copies are stated apart from the floats because they can differ: at 1366x768 a
    // HUD width of 1365.3334 becomes 1365 and an offset of 0.3333 becomes 0.
    int iWidth, iHeight, iWidthOffset, iHeightOffset;
    Lines shown;  // the six logged values: aspect, multiplier, HUD width, height, offsets
};

// Wide example: 3440x1440 has a 16:9 area of 1440 * 16/9 = 2560 across, leaving (3440 - 2560) / 2
// = 440 at each side, and 3440 / 2560 = 1.34375. Narrow example: 1280x1024 keeps the width, the
// height becomes 1280 * 9/16 = 720, and (1024 - 720) / 2 = 152 remains above and below.
const ResolutionCase kResolutions[] = {
    {1920, 1080, false, true, 1.0f, 1920, 1080, 0, 0, 1920, 1080, 0, 0,
     {"1.7778", "1.0000", "1920.0000", "1080.0000", "0.0000", "0.0000"}},
    {2560, 1440, false, true, 1.0f, 2560, 1440, 0, 0, 2560, 1440, 0, 0,
     {"1.7778", "1.0000", "2560.0000", "1440.0000", "0.0000", "0.0000"}},
    {3840, 2160, false, true, 1.0f, 3840, 2160, 0, 0, 3840, 2160, 0, 0,
     {"1.7778", "1.0000", "3840.0000", "2160.0000", "0.0000", "0.0000"}},
    {1600, 900, false, true, 1.0f, 1600, 900, 0, 0, 1600, 900, 0, 0,
     {"1.7778", "1.0000", "1600.0000", "900.0000", "0.0000", "0.0000"}},
    {3440, 1440, false, false, 1.34375f, 2560, 1440, 440, 0, 2560, 1440, 440, 0,
     {"2.3889", "1.3438", "2560.0000", "1440.0000", "440.0000", "0.0000"}},
    {2560, 1080, false, false, kAny, 1920, 1080, 320, 0, 1920, 1080, 320, 0,
     {"2.3704", "1.3333", "1920.0000", "1080.0000", "320.0000", "0.0000"}},
    {5120, 1440, false, false, 2.0f, 2560, 1440, 1280, 0, 2560, 1440, 1280, 0,
     {"3.5556", "2.0000", "2560.0000", "1440.0000", "1280.0000", "0.0000"}},
    {1280, 1024, true, false, 0.703125f, 1280, 720, 0, 152, 1280, 720, 0, 152,
     {"1.2500", "0.7031", "1280.0000", "720.0000", "0.0000", "152.0000"}},
    {1920, 1200, true, false, kAny, 1920, 1080, 0, 60, 1920, 1080, 0, 60,
     {"1.6000", "0.9000", "1920.0000", "1080.0000", "0.0000", "60.0000"}},
    {1366, 768, false, false, kAny, kAny, 768, kAny, 0, 1365, 768, 0, 0,
     {"1.7786", "1.0005", "1365.3334", "768.0000", "0.3333", "0.0000"}},
    // An absurd size whose HUD width lies beyond the int range: the copy saturates.
    {2147483647, 2147483647, true, false, 0.5625f, 2147483648.0f, kAny, 0, kAny, INT_MAX, 1207959552, 0,
     469762048, {"1.0000", "0.5625", "2147483648.0000", "1207959552.0000", "0.0000", "469762048.0000"}},
};

TEST_F(GeometryTest, Resolutions) {
    for (const ResolutionCase& c : kResolutions) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // SetUp runs once for the whole table, so each row needs its own reset and its own
        // switched-on fixes; a native row leaves them off for the next.
        ResetConfigForTests();
        iCustomResX = c.width;
        iCustomResY = c.height;
        bAspectFix = true;
        bHUDFix = true;

        const Lines messages = Derive();

        Lines expected;
        // A native size logs this line ahead of the six values, not instead of them.
        if (c.native) expected.push_back("Config Parse: Aspect ratio is native, disabling ultrawide fixes.");
        const char* names[] = {"fNewAspect",      "fAspectMultiplier", "fHUDWidth",
                               "fHUDHeight",      "fHUDWidthOffset",   "fHUDHeightOffset"};
        for (int i = 0; i < 6; ++i) {
            expected.push_back(std::string("Custom Resolution: ") + names[i] + ": " + c.shown[i]);
        }
        EXPECT_EQ(messages, expected);

        // The count is not cleared between rows: a usable configured size must not cause a single
        // desktop query.
        EXPECT_EQ(gDesktopQueries, 0);
        EXPECT_EQ(iCustomResX, c.width);
        EXPECT_EQ(iCustomResY, c.height);
        // The cast rounds as well: 2147483647 is expected as 2147483648.0f, the nearest float.
        ExpectBits(static_cast<float>(c.width), fScreenWidth, "fScreenWidth");
        ExpectBits(static_cast<float>(c.height), fScreenHeight, "fScreenHeight");
        // Other aspects are checked only through their four logged decimals. 1366x768 at 1.7786
        // shows that close to 16:9 does not count as native.
        if (c.native) ExpectBits(fNativeAspect, fNewAspect, "fNewAspect");
        EXPECT_EQ(bNarrowAspect, c.narrow);
        // Looks at the stored byte itself, which must be exactly 1 or 0.
        EXPECT_EQ(std::bit_cast<std::uint8_t>(bNarrowAspect), c.narrow ? 1 : 0);
        EXPECT_EQ(bAspectFix, !c.native);
        EXPECT_EQ(bHUDFix, !c.native);
        ExpectBits(c.multiplier, fAspectMultiplier, "fAspectMultiplier");
        ExpectBits(c.hudWidth, fHUDWidth, "fHUDWidth");
        ExpectBits(c.hudHeight, fHUDHeight, "fHUDHeight");
        ExpectBits(c.hudWidthOffset, fHUDWidthOffset, "fHUDWidthOffset");
        ExpectBits(c.hudHeightOffset, fHUDHeightOffset, "fHUDHeightOffset");
        EXPECT_EQ(iHUDWidth, c.iWidth);
        EXPECT_EQ(iHUDHeight, c.iHeight);
        EXPECT_EQ(iHUDWidthOffset, c.iWidthOffset);
        EXPECT_EQ(iHUDHeightOffset, c.iHeightOffset);
    }
}

// Without a positive width and height the desktop's size is used and written back.
TEST_F(GeometryTest, DesktopFallback) {
    // One unusable dimension discards both: {0, 1440} does not keep its 1440, and {3440, -1440} is
    // not read as its absolute value.
    const int configured[][2] = {{0, 0}, {0, 1440}, {2560, 0}, {-1, 1080}, {3440, -1440}, {INT_MIN, INT_MIN}};
    for (const auto& size : configured) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        ResetConfigForTests();
        gDesktopRight = 3440;
        gDesktopBottom = 1440;
        iCustomResX = size[0];
        iCustomResY = size[1];

        const Lines messages = Derive();

        EXPECT_EQ(messages, (Lines{
                                "Custom Resolution: fNewAspect: 2.3889",
                                "Custom Resolution: fAspectMultiplier: 1.3438",
                                "Custom Resolution: fHUDWidth: 2560.0000",
                                "Custom Resolution: fHUDHeight: 1440.0000",
                                "Custom Resolution: fHUDWidthOffset: 440.0000",
                                "Custom Resolution: fHUDHeightOffset: 0.0000",
                            }));
        EXPECT_EQ(iCustomResX, 3440);
        EXPECT_EQ(iCustomResY, 1440);
        // 1.34375 is 43/32, which a float holds exactly, so plain equality is enough.
        EXPECT_EQ(fAspectMultiplier, 1.34375f);
        EXPECT_EQ(iHUDWidthOffset, 440);
    }
}

// Sets no custom size and so relies on the reset leaving one that is not usable.
TEST_F(GeometryTest, NativeDesktopTurnsFixesOff) {
    gDesktopRight = 1920;
    gDesktopBottom = 1080;
    const Lines messages = Derive();
    // Has to stop the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Config Parse: Aspect ratio is native, disabling ultrawide fixes.");
    EXPECT_FALSE(bAspectFix);
    EXPECT_FALSE(bHUDFix);
    EXPECT_EQ(iCustomResX, 1920);
    EXPECT_EQ(iHUDWidth, 1920);
}

// A desktop that cannot be had leaves the geometry zero and the widescreen fixes off.
TEST_F(GeometryTest, DesktopUnavailable) {
    struct Desktop {
        bool available;
        int right, bottom;
    };
    // A query that succeeds but reports a zero or negative side is treated like one that fails.
    const Desktop desktops[] = {{false, 0, 0}, {true, 1024, 0}, {true, 0, 768}, {true, -5, -5}, {true, 1920, -1}};
    for (const Desktop& d : desktops) {
        SCOPED_TRACE(testing::Message() << d.available << " " << d.right << "x" << d.bottom);
        ResetConfigForTests();
        gDesktopAvailable = d.available;
        gDesktopRight = d.right;
        gDesktopBottom = d.bottom;
        // Two different unusable values, so that the checks below can tell that neither was
        // overwritten.
        iCustomResX = 0;
        iCustomResY = -7;
        bAspectFix = true;
        bHUDFix = true;

        const Lines messages = Derive();

        EXPECT_EQ(messages, Lines{"Custom Resolution: Desktop size unavailable, disabling ultrawide fixes."});
        EXPECT_FALSE(bAspectFix);
        EXPECT_FALSE(bHUDFix);
        EXPECT_EQ(iCustomResX, 0);
        EXPECT_EQ(iCustomResY, -7);
        for (float value : {fScreenWidth, fScreenHeight, fNewAspect, fAspectMultiplier, fHUDWidth, fHUDHeight,
                            fHUDWidthOffset, fHUDHeightOffset}) {
            // Only positive zero has all bits clear; a NaN from dividing zero by zero would fail
            // here too.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(value), 0u);
        }
        EXPECT_FALSE(bNarrowAspect);
        // The OR is zero only if all four are, whereas a sum could cancel out.
        EXPECT_EQ(iHUDWidth | iHUDHeight | iHUDWidthOffset | iHUDHeightOffset, 0);
    }
}

}  // namespace
