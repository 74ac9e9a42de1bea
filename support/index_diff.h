#pragma once
// The indexed PatternScan against the plain scan, call for call, over a loaded image while it
// is being written: what the host test and the fuzz target share. Portable.
//
// The image's index holds the given signatures. Then, as the start does, every signature is
// searched and each place found is patched and searched again, up to ten times; then rounds
// of random steps: searches (some for a signature the index lacks, some over a copy of the
// image), writes at a match, random writes, plants of a signature (whole, or with one byte
// wrong), and a SizeOfImage made smaller for a while. Every write goes through scanner::NoteWrite
// as the toolkit's writes do. Each answer is compared with the plain scan of the image as it is.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "patching/image.h"
#include "patching/index.h"
#include "patching/pattern_scan.h"
#include "patching/scanner.h"

namespace indexdiff {

struct Steps {
    int rounds = 200;
    // The plain scan to compare with: FindReference (the algorithm as written), or Find for
    // images so large that the reference would take minutes under the sanitizers.
    bool reference = true;
    scanner::Filter filter = scanner::Filter::Best;
};

class Driver {
public:
    // What the run did: searches, those the index answered, and those that found a match.
    struct Counts {
        int searches = 0, indexed = 0, found = 0;
    } counts;

    // image is a loaded image whose SizeOfImage is its size.
    Driver(std::vector<std::uint8_t>& image, std::vector<std::string> signatures, std::uint32_t seed, Steps steps)
        : image_(image), signatures_(std::move(signatures)), random_(seed), steps_(steps) {}

    // Empty if every answer agreed, else what differed first.
    std::string Run() {
        std::vector<const char*> texts;
        for (const std::string& s : signatures_) texts.push_back(s.c_str());
        if (!scanner::IndexImage(image_.data(), texts, steps_.filter)) return "the index could not be built";

        for (std::size_t k = 0; k < signatures_.size() && failure_.empty(); ++k) {
            for (int place = 0; place < 10 && failure_.empty(); ++place) {
                const std::uint8_t* match = Search(signatures_[k]);
                if (match == nullptr) break;
                WriteAtMatch(match, signatures_[k]);
            }
        }
        for (int round = 0; round < steps_.rounds && failure_.empty(); ++round) Step();
        scanner::DropImageIndex();
        return failure_;
    }

private:
    std::size_t Size() const {
        return ImageValue<std::uint32_t>(image_.data(), NtHeadersOffset(image_.data()) + kSizeOfImage);
    }
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }
    std::uint8_t RandomByte() { return static_cast<std::uint8_t>(random_()); }

    const std::uint8_t* Plain(const std::uint8_t* base, const std::string& signature) const {
        const auto pattern = scanner::ParseSignature(signature.c_str());
        const std::size_t size = ImageValue<std::uint32_t>(base, NtHeadersOffset(base) + kSizeOfImage);
        return steps_.reference ? scanner::FindReference(base, size, pattern) : scanner::Find(base, size, pattern);
    }

    const std::uint8_t* Search(const std::string& signature, const std::uint8_t* base = nullptr) {
        if (base == nullptr) base = image_.data();
        const auto pattern = scanner::ParseSignature(signature.c_str());
        const std::uint8_t* fromIndex = nullptr;
        const std::size_t size = ImageValue<std::uint32_t>(base, NtHeadersOffset(base) + kSizeOfImage);
        if (scanner::AnswerFromIndex(base, size, pattern, fromIndex)) ++counts.indexed;
        const std::uint8_t* got = PatternScan(base, signature.c_str());
        const std::uint8_t* want = Plain(base, signature);
        ++searches_;
        ++counts.searches;
        if (want != nullptr) ++counts.found;
        if (got != want && failure_.empty()) {
            auto at = [&](const std::uint8_t* p) { return p ? std::to_string(p - base) : std::string("none"); };
            failure_ = "search " + std::to_string(searches_) + " for \"" + signature + "\": index gave " + at(got) +
                       ", plain scan " + at(want) + " (image " + std::to_string(image_.size()) + " bytes)";
        }
        return want;
    }

    // Writes bytes at offset, cut to the image; the headers up to SizeOfImage stay as they are
    // unless header says otherwise (PatternScan finds the image's extent through them).
    void Write(std::size_t offset, std::vector<std::uint8_t> bytes, bool header = false) {
        const std::size_t keep = header ? 0 : NtHeadersOffset(image_.data()) + kSizeOfImage + 4;
        if (offset < keep) {
            const std::size_t cut = std::min(keep - offset, bytes.size());
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            offset += cut;
        }
        if (offset >= image_.size() || bytes.empty()) return;
        const std::size_t n = std::min(bytes.size(), image_.size() - offset);
        std::memcpy(image_.data() + offset, bytes.data(), n);
        scanner::NoteWrite(image_.data() + offset, n);
    }

    // As a fix patches a place: one to four bytes somewhere inside the match, some of them as
    // they were, so that the match sometimes holds on.
    void WriteAtMatch(const std::uint8_t* match, const std::string& signature) {
        const std::size_t n = std::max<std::size_t>(scanner::ParseSignature(signature.c_str()).size(), 1);
        const std::size_t offset = static_cast<std::size_t>(match - image_.data()) + Below(n);
        std::vector<std::uint8_t> bytes(1 + Below(4));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::size_t at = offset + i;
            bytes[i] = random_() % 4 == 0 && at < image_.size() ? image_[at] : RandomByte();
        }
        Write(offset, bytes);
    }

    // A signature's bytes at offset, its wildcards left as they are or made random; with wrong,
    // one fixed byte off by one (a decoy).
    void Plant(const std::string& signature, std::size_t offset, bool wrong) {
        const auto pattern = scanner::ParseSignature(signature.c_str());
        std::vector<std::uint8_t> bytes;
        for (std::size_t j = 0; j < pattern.size() && offset + j < image_.size(); ++j) {
            const bool fixed = pattern[j] >= 0 && pattern[j] <= 0xFF;
            bytes.push_back(fixed ? static_cast<std::uint8_t>(pattern[j])
                                  : random_() % 2 ? RandomByte() : image_[offset + j]);
        }
        if (wrong && !bytes.empty()) {
            std::vector<std::size_t> fixed;
            for (std::size_t j = 0; j < bytes.size(); ++j) {
                if (pattern[j] >= 0) fixed.push_back(j);
            }
            if (!fixed.empty()) ++bytes[fixed[Below(fixed.size())]];
        }
        Write(offset, bytes);
    }

    // Offsets near the places that matter: the start, the end (size - n, size - n - 1), a match.
    std::size_t PlaceFor(const std::string& signature) {
        const std::size_t n = scanner::ParseSignature(signature.c_str()).size();
        const std::size_t size = image_.size();
        switch (random_() % 6) {
            case 0: return Below(std::min<std::size_t>(size, 64));
            case 1: return size > n ? size - n - Below(3) : 0;
            case 2:
                if (const std::uint8_t* match = Plain(image_.data(), signature)) {
                    const std::size_t around = static_cast<std::size_t>(match - image_.data()) + Below(2 * n + 1);
                    return around >= n ? around - n : 0;
                }
                return Below(size);
            default: return Below(size);
        }
    }

    const std::string& AnySignature() { return signatures_[Below(signatures_.size())]; }

    void Step() {
        switch (random_() % 10) {
            case 0:
            case 1: Search(AnySignature()); break;
            case 2:
                if (const std::uint8_t* match = Search(AnySignature())) WriteAtMatch(match, AnySignature());
                break;
            case 3: {
                const std::string& s = AnySignature();
                if (const std::uint8_t* match = Search(s)) {
                    WriteAtMatch(match, s);
                    Search(s);
                }
                break;
            }
            case 4: {
                std::vector<std::uint8_t> bytes(1 + Below(16));
                for (auto& b : bytes) b = RandomByte();
                Write(Below(image_.size()), bytes);
                break;
            }
            case 5:
            case 6: {
                const std::string& s = AnySignature();
                Plant(s, PlaceFor(s), random_() % 4 == 0);
                break;
            }
            case 7: {
                // Not indexed: a piece of an indexed signature, or its text with its first token
                // changed.
                std::string s = AnySignature();
                s = random_() % 2 ? s.substr(0, s.size() / 2) : "?? " + s;
                Search(s);
                break;
            }
            case 8: {
                // Not the indexed image: a copy of it.
                std::vector<std::uint8_t> copy = image_;
                Search(AnySignature(), copy.data());
                break;
            }
            case 9: {
                // SizeOfImage smaller for a search, then as it was: the plain scan answers.
                const std::uint32_t field = NtHeadersOffset(image_.data()) + kSizeOfImage;
                const auto size = static_cast<std::uint32_t>(Size());
                const auto smaller = static_cast<std::uint32_t>(size - Below(std::min<std::size_t>(size, 64) + 1));
                std::vector<std::uint8_t> bytes(4), old(4);
                std::memcpy(bytes.data(), &smaller, 4);
                std::memcpy(old.data(), &size, 4);
                Write(field, bytes, true);
                Search(AnySignature());
                Write(field, old, true);
                break;
            }
        }
    }

    std::vector<std::uint8_t>& image_;
    std::vector<std::string> signatures_;
    std::mt19937 random_;
    Steps steps_;
    int searches_ = 0;
    std::string failure_;
};

inline constexpr std::size_t kHeaderSize = 0x40 + 0x54;

// Makes the first bytes of image "MZ", e_lfanew 0x40, "PE\0\0" and SizeOfImage = its size.
inline void GiveHeader(std::vector<std::uint8_t>& image) {
    constexpr std::size_t kHeader = kHeaderSize;
    if (image.size() < kHeader) image.resize(kHeader);
    image[0] = 'M';
    image[1] = 'Z';
    const std::uint32_t ntHeaders = 0x40;
    const auto size = static_cast<std::uint32_t>(image.size());
    std::memcpy(&image[0x3C], &ntHeaders, 4);
    std::memcpy(&image[0x40], "PE\0\0", 4);
    std::memcpy(&image[0x40 + 0x50], &size, 4);
}

}  // namespace indexdiff
