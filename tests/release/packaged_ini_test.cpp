// The Vellorin.ini that goes into the release zip has CRLF line endings, the settings table's text
// has LF: the fix must read the two alike (the INI reader trims the CR, and ReadConfig opens the
// file in text mode, which drops it too), and the checker's lint must find the zip's as clean.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <process.h>

#include <gtest/gtest.h>

#include "config/geometry.h"
#include "config/settings.h"
#include "config/settings_table.h"
#include "lint.h"
#include "base/log.h"

namespace {

namespace fs = std::filesystem;

bool FakeDesktop(int& right, int& bottom) {
    right = 2560;
    bottom = 1080;
    return true;
}

std::string PackagedIni() {
    // Under Wine the build tree's Linux path is reachable on drive Z:.
    std::ifstream file(std::string("Z:") + VELLORIN_PACKAGED_INI, std::ios::binary);
    EXPECT_TRUE(file) << VELLORIN_PACKAGED_INI;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Reading {
    std::vector<std::string> messages;  // everything ReadConfig logged
    std::vector<std::string> values;    // every setting of the table afterwards, as text
};

// ReadConfig on a Vellorin.ini holding text, in a folder of its own.
Reading ReadConfigOn(const std::string& text) {
    const fs::path previous = fs::current_path();
    const fs::path folder = fs::temp_directory_path() / ("vellorin-packaged-" + std::to_string(_getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    std::ofstream("Vellorin.ini", std::ios::binary) << text;

    ResetConfigForTests();
    const auto previousDesktop = QueryDesktopSize;
    QueryDesktopSize = FakeDesktop;
    Reading reading;
    {
        vlog::Capture capture;
        ReadConfig();
        reading.messages = capture.Messages();
        EXPECT_EQ(capture.ErrorMessages(), std::vector<std::string>{});
    }
    for (const Setting& s : SettingsTable) {
        reading.values.push_back(std::string(s.variable) + " = " +
                                 std::visit([](auto* v) { return std::to_string(*v); }, s.value));
    }
    QueryDesktopSize = previousDesktop;
    ResetConfigForTests();
    fs::current_path(previous);
    fs::remove_all(folder);
    return reading;
}

TEST(PackagedIni, HasCrlfLineEndings) {
    const std::string packaged = PackagedIni();
    ASSERT_FALSE(packaged.empty());
    std::size_t lines = 0;
    for (std::size_t i = 0; i < packaged.size(); ++i) {
        if (packaged[i] != '\n') continue;
        ++lines;
        ASSERT_TRUE(i > 0 && packaged[i - 1] == '\r') << "LF without CR at byte " << i;
    }
    const std::string table = ShippedIni();
    EXPECT_EQ(lines, static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')));
}

TEST(PackagedIni, ReadsAsTheTablesText) {
    const Reading lf = ReadConfigOn(ShippedIni());
    const Reading crlf = ReadConfigOn(PackagedIni());
    EXPECT_EQ(crlf.messages, lf.messages);
    EXPECT_EQ(crlf.values, lf.values);
    // Both were really read: the shipped samples and texture buffer size, not the zeros of no file.
    const std::vector<std::string> shown = {"Config Parse: iAnisotropicFiltering: 16",
                                            "Config Parse: iTextureBufferSizeMB: 128",
                                            "Config Parse: bCustomResolution: 1"};
    for (const std::string& line : shown) {
        EXPECT_TRUE(std::find(crlf.messages.begin(), crlf.messages.end(), line) != crlf.messages.end())
            << "no line " << line;
    }
}

TEST(PackagedIni, LintFindsNothing) {
    EXPECT_EQ(lint::LintIni(PackagedIni()), std::vector<lint::Finding>{});
}

}  // namespace
