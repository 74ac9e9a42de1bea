// The indexed PatternScan against the plain scan, call for call, with writes between the
// searches (index_diff.h): over randomized images with the game signatures planted among
// decoys, over every end-to-end game image of the Windows build, and over the real program;
// each with every filter loop this processor has.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image_map.h"
#include "index_diff.h"
#include "signatures.h"

namespace {

// Builds a new vector on each call, so a test can append its own texts without touching the list
// the next run starts from.
std::vector<std::string> GameSignatures() {
    std::vector<std::string> texts;
    for (const auto& s : scanbench::kSignatures) texts.push_back(s.text);
    return texts;
}

// Holds just the loops that FilterAvailable accepts, so no run asks for instructions this
// processor lacks. Best is left out here; RealProgram passes it directly.
std::vector<scanner::Filter> Filters() {
    std::vector<scanner::Filter> filters;
    for (auto f : {scanner::Filter::Portable, scanner::Filter::Ssse3, scanner::Filter::Avx2}) {
        if (scanner::FilterAvailable(f)) filters.push_back(f);
    }
    return filters;
}

const char* FilterName(scanner::Filter f) {
    switch (f) {
        case scanner::Filter::Portable: return "portable";
        case scanner::Filter::Ssse3: return "ssse3";
        case scanner::Filter::Avx2: return "avx2";
        case scanner::Filter::Best: return "best";
    }
    // Reached only by a value that none of the cases names.
    return "?";
}

// Bytes shaped like compiled x86-64 code, with the game signatures' own instruction bytes among
// them, so that their fingerprints meet many near misses.
std::vector<std::uint8_t> CodeLike(std::mt19937& random, std::size_t size) {
    // A -1 stands for a byte drawn anew each time the shape is used; the other values are copied
    // as they are.
    static const std::vector<std::vector<int>> shapes = {
        {0x48, 0x8B, -1, -1}, {0x48, 0x89, -1, -1}, {0x8B, -1, -1}, {0x89, -1, -1}, {0xE8, -1, -1, -1, -1},
        {0xE9, -1, -1, -1, -1}, {0x0F, 0x84, -1, -1, -1, -1}, {0x75, -1}, {0xC3}, {0xF3, 0x0F, 0x10, -1, -1},
        {0xF3, 0x0F, 0x59, -1, -1}, {0x66, 0x0F, 0x6E, -1}, {0x0F, 0x28, -1}, {0xC7, 0x45, -1, -1, -1, 0x00, 0x00},
        {0xB9, 0x00, 0x00, 0x00, 0x01}, {0x44, 0x8B, -1, -1}, {0x4C, 0x89, 0x64, 0x24, -1}, {0x03, 0xC2},
        {0x41, -1, 0x00, 0x02, 0x00, 0x00}, {0x83, -1, 0x01}, {0x00, 0x00}, {0x90}, {0xCC},
    };
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < size) {
        for (int b : shapes[random() % shapes.size()]) {
            // The conditionals nest to the right: a fixed byte is kept, otherwise one draw in four
            // gives 0 and the rest give the low eight bits of a new draw. So 48 8B -1 -1 may come
            // out as 48 8B 00 5C.
            bytes.push_back(static_cast<std::uint8_t>(b >= 0 ? b : random() % 4 == 0 ? 0 : random()));
        }
    }
    // The last shape may run past the end, by up to six bytes as the longest shape has seven, so
    // the surplus is cut off, perhaps in mid-instruction.
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> Uniform(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Mostly zeros, as data and padding are.
std::vector<std::uint8_t> Sparse(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = random() % 8 == 0 ? static_cast<std::uint8_t>(random()) : 0;
    return bytes;
}

// A signature cut from the image: short runs of its bytes with wildcards, as a search for a
// moved site would make them.
std::string PieceOf(std::mt19937& random, const std::vector<std::uint8_t>& image) {
    // Gives 2 to 11 bytes. The image must be longer than that, or the unsigned subtraction below
    // reaches zero or wraps.
    const std::size_t n = 2 + random() % 10;
    const std::size_t at = random() % (image.size() - n);
    std::string text;
    for (std::size_t j = 0; j < n; ++j) {
        char token[4];
        std::snprintf(token, sizeof token, "%02X", image[at + j]);
        text += (j ? " " : "") + std::string(random() % 3 == 0 ? "??" : token);
    }
    return text;
}

// Copies land at independent places, so a later one may overwrite part of an earlier one. The
// number of intact sites is therefore not known here; the tests rely on comparing two scans, not
// on an expected count.
void PlantEverywhere(std::mt19937& random, std::vector<std::uint8_t>& image, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        const auto pattern = scanner::ParseSignature(text.c_str());
        for (unsigned copies = random() % 4; copies > 0; --copies) {
            // Keeps the first 0x100 bytes free and the whole copy inside the image. The image must
            // be longer than 0x100 plus the pattern: at the smallest size, 0x200, the pattern has
            // to be shorter than 0x100 bytes.
            const std::size_t at = 0x100 + random() % (image.size() - 0x100 - pattern.size());
            for (std::size_t j = 0; j < pattern.size(); ++j) {
                // Negative elements are wildcards; the image's own byte stays there, so copies of
                // one signature can differ at those places.
                if (pattern[j] >= 0) image[at + j] = static_cast<std::uint8_t>(pattern[j]);
            }
            // Adding one changes a single byte, with FF wrapping to 00. If the draw falls on a
            // wildcard, the copy still matches.
            if (random() % 3 == 0) ++image[at + random() % pattern.size()];  // a decoy
        }
    }
}

TEST(IndexDiff, RandomImagesWithPlantedSignatures) {
    const struct {
        const char* kind;
        std::vector<std::uint8_t> (*make)(std::mt19937&, std::size_t);
    } sources[] = {{"code-like", CodeLike}, {"uniform", Uniform}, {"sparse", Sparse}};
    std::uint32_t seed = 1;
    indexdiff::Driver::Counts total;
    for (const auto& source : sources) {
        // The largest keeps no offsets for its commonest pieces, and caps the others'.
        for (const std::size_t size : {0x200u, 0x1000u, 0x30000u, 0x120000u}) {
            for (int many = 0; many < 2; ++many) {
                for (const scanner::Filter filter : Filters()) {
                    // Each combination gets its own seed, the first being 2. The number of
                    // available filters shifts the numbering, so a seed from a failure message
                    // belongs with the source, size, pattern count and filter printed beside it.
                    ++seed;
                    std::mt19937 random(seed);
                    std::vector<std::uint8_t> image = source.make(random, size);
                    std::vector<std::string> texts = GameSignatures();
                    // More than 32 patterns take more than one pass.
                    for (int k = 0; many && k < 80; ++k) texts.push_back(PieceOf(random, image));
                    // The pieces are cut before this step because planting changes the image. They
                    // are planted too, so their bytes can also turn up away from where they were
                    // cut.
                    PlantEverywhere(random, image, texts);
                    // Comes after filling and planting, so neither can overwrite what it writes.
                    indexdiff::GiveHeader(image);
                    // True only for 0x120000, which gets 60 and false below; the three smaller
                    // sizes get 300 and true.
                    const bool large = size > 0x100000;
                    indexdiff::Driver driver(image, texts, seed, {large ? 60 : 300, !large, filter});
                    // A non-fatal check, so after a mismatch the remaining combinations still run
                    // and add to the totals.
                    EXPECT_EQ(driver.Run(), "") << source.kind << " size " << size << " patterns " << texts.size()
                                                << " filter " << FilterName(filter) << " seed " << seed;
                    total.searches += driver.counts.searches;
                    total.indexed += driver.counts.indexed;
                    total.found += driver.counts.found;
                }
            }
        }
    }
    std::printf("%d searches, %d answered by the index, %d found a match\n", total.searches, total.indexed,
                total.found);
    // Most answers came from the index, and many found a match.
    EXPECT_GT(total.indexed, total.searches * 2 / 3) << total.indexed << " of " << total.searches;
    EXPECT_GT(total.found, total.searches / 3) << total.found << " of " << total.searches;
}

// Returns an empty vector when the headers can't be read. ADD_FAILURE records the reason without
// leaving the test, so callers must check for empty before using the image.
std::vector<std::uint8_t> Mapped(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    imagemap::Headers headers;
    std::string error;
    if (!imagemap::ReadHeaders(file.data(), file.size(), headers, error)) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    return imagemap::LayOut(file.data(), file.size(), headers);
}

TEST(IndexDiff, EndToEndImages) {
    const std::filesystem::path folder = VELLORIN_E2E_IMAGES;
    if (!std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << folder << " is not built yet (the windows preset builds it; its test "
                     << "unit.signature_index_test covers these images there)";
    }
    // Counted so that a folder which exists but holds no .exe fails at the end instead of passing
    // with nothing compared.
    int images = 0;
    std::uint32_t seed = 100;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".exe") continue;
        ++images;
        for (const scanner::Filter filter : Filters()) {
            // Laid out again for each filter, so writes made during one run can't carry over into
            // the next.
            std::vector<std::uint8_t> image = Mapped(entry.path());
            ASSERT_FALSE(image.empty());
            indexdiff::Driver driver(image, GameSignatures(), ++seed, {100, true, filter});
            EXPECT_EQ(driver.Run(), "") << entry.path().filename() << " filter " << FilterName(filter);
            // Every game image holds sites of its game.
            EXPECT_GT(driver.counts.found, 0) << entry.path().filename();
            EXPECT_GT(driver.counts.indexed, driver.counts.searches / 2) << entry.path().filename();
        }
    }
    EXPECT_GT(images, 0) << "no game image in " << folder;
}

TEST(IndexDiff, RealProgram) {
    const std::filesystem::path path = VELLORIN_REAL_PROGRAM;
    // Unlike the missing folder in EndToEndImages, which skips, a missing program fails this test.
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path << " (the real.fetch fixture fetches it)";
    std::vector<std::uint8_t> image = Mapped(path);
    ASSERT_FALSE(image.empty());
    indexdiff::Driver driver(image, GameSignatures(), 7, {40, false, scanner::Filter::Best});
    EXPECT_EQ(driver.Run(), "");
    std::printf("%d searches, %d answered by the index, %d found a match\n", driver.counts.searches,
                driver.counts.indexed, driver.counts.found);
    // Its mouse cursor places (ten of them) at least.
    EXPECT_GE(driver.counts.found, 10);
    // The division is integral: 41 searches would need at least 21 answered by the index.
    EXPECT_GT(driver.counts.indexed, driver.counts.searches / 2);
}

}  // namespace
