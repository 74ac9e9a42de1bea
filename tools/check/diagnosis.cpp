#include "diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "diagnose.h"
#include "patching/detour.h"
#include "patching/length.h"
#include "patching/scanner.h"

namespace {

// Room for the decoder behind the last place looked at: it reads at most 15 bytes.
constexpr std::size_t kSlack = 64;
constexpr std::size_t kMostBytesShown = 64;

// The lengths of the instructions from at, until they cover `bytes` bytes or `count` of them.
std::vector<int> Decode(const std::uint8_t* at, const std::uint8_t* end, int bytes, std::size_t count) {
    std::vector<int> lengths;
    int covered = 0;
    while ((bytes > 0 ? covered < bytes : lengths.size() < count) && at + covered + 15 < end) {
        const int n = InstructionLength(at + covered);
        lengths.push_back(n);
        covered += n;
    }
    return lengths;
}

// The instruction lengths that covered code describes: "<N>" is one of N bytes; runs of byte
// tokens are decoded, wildcards read as 00 (they stand only for displacements).
std::vector<int> CoveredLengths(const std::string& covered) {
    std::vector<int> lengths;
    std::vector<std::uint8_t> run;
    auto flush = [&] {
        run.resize(run.size() + 16, 0x90);
        std::size_t at = 0;
        while (at + 16 < run.size()) {
            const int n = InstructionLength(run.data() + at);
            lengths.push_back(n);
            at += n;
        }
        run.clear();
    };
    std::istringstream tokens(covered);
    std::string token;
    while (tokens >> token) {
        if (token.front() == '<') {
            if (!run.empty()) flush();
            lengths.push_back(std::atoi(token.c_str() + 1));
        } else {
            run.push_back(token == "??" || token == "?" ? 0 : static_cast<std::uint8_t>(std::strtoul(token.c_str(), nullptr, 16)));
        }
    }
    if (!run.empty()) flush();
    return lengths;
}

// The covered code with "<*>" (an instruction the fix measures) as the decoder measures it at site:
// the lengths the fix expects. SiteHolds reads "<*>" itself.
std::string Measured(const char* covered, const std::uint8_t* site) {
    std::string text = covered;
    const auto star = text.find("<*>");
    if (star != std::string::npos) text.replace(star, 3, "<" + std::to_string(InstructionLength(site)) + ">");
    return text;
}

// How far the bytes of the signature at element `offset` moved at the place.
int Shift(const diagnose::Place& place, int offset) {
    int shift = 0;
    for (const diagnose::Difference& d : place.differences) {
        if (d.kind == diagnose::Difference::Kind::Inserted && offset >= d.offset) shift += d.count;
        if (d.kind == diagnose::Difference::Kind::Removed && offset >= d.offset + d.count) shift -= d.count;
    }
    return shift;
}

std::string Describe(const diagnose::Difference& d) {
    char text[96];
    switch (d.kind) {
        case diagnose::Difference::Kind::Changed:
            std::snprintf(text, sizeof text, "+%d: %02X expected, %02X found", d.offset, d.expected, d.found);
            break;
        case diagnose::Difference::Kind::Inserted:
            std::snprintf(text, sizeof text, "+%d: %d byte%s inserted", d.offset, d.count, d.count == 1 ? "" : "s");
            break;
        case diagnose::Difference::Kind::Removed:
            std::snprintf(text, sizeof text, "+%d: %d byte%s removed", d.offset, d.count, d.count == 1 ? "" : "s");
            break;
    }
    return text;
}

report::CheckAtPlace Hold(const SiteCheck& check, const std::vector<std::uint8_t>& image, std::size_t rva) {
    report::CheckAtPlace result{static_cast<std::uint32_t>(rva), {}, {}, false};
    if (rva + kSlack > image.size()) return result;
    const std::uint8_t* site = image.data() + rva;
    const std::uint8_t* end = image.data() + image.size();
    if (check.covered == nullptr) {
        result.expected = check.layout.lengths;
        result.found = Decode(site, end, 0, result.expected.size());
        result.accepted = HasLayout(site, check.layout, end);
    } else {
        const std::string covered = Measured(check.covered, site);
        const int length = check.hookLength > 0 ? check.hookLength : HookLength(site, end);
        result.expected = CoveredLengths(covered);
        result.found = Decode(site, end, length, 0);
        result.accepted = SiteHolds(site, length, check.covered);
    }
    return result;
}

// A search that takes its first match names every place its signature matches.
bool CountsMatches(const report::Search& search) { return !search.site.everyPlace; }
// A search that missed, or whose site the fix refused, shows the places nearest to it.
bool WantsNearest(const report::Search& search) { return !search.rva || search.refusedAt; }

void DiagnoseSearch(report::Search& search, const std::vector<std::uint8_t>& image,
                    const std::vector<std::uint32_t>& takenEarlier) {
    const std::vector<std::int32_t> pattern = scanner::ParseSignature(search.site.signature);
    if (image.size() < kSlack) return;
    const std::size_t size = image.size() - kSlack;
    if (CountsMatches(search)) {
        for (const std::size_t at : diagnose::Matches(image.data(), size, pattern)) {
            search.places.push_back(static_cast<std::uint32_t>(at));
        }
    }
    if (!WantsNearest(search)) return;
    for (const diagnose::Place& place :
         diagnose::Nearest(image.data(), size, pattern, 3 + takenEarlier.size())) {
        // A place an earlier pass of the same step took is the game's code, already patched.
        if (std::find(takenEarlier.begin(), takenEarlier.end(), place.offset) != takenEarlier.end()) continue;
        if (search.nearest.size() == 3) break;
        report::NearPlace near{static_cast<std::uint32_t>(place.offset), {}, {}, place.proposed, {}};
        for (const diagnose::Difference& d : place.differences) near.differences.push_back(Describe(d));
        for (const SiteCheck& check : search.site.checks) {
            near.checks.push_back(Hold(check, image, place.offset + check.offset + Shift(place, check.offset)));
        }
        const std::size_t shown = std::min(kMostBytesShown, std::max<std::size_t>(place.length, 1));
        near.bytes.assign(image.begin() + place.offset, image.begin() + place.offset + shown);
        search.nearest.push_back(std::move(near));
    }
    if (search.nearest.empty()) search.nothingNear = diagnose::NothingNear(pattern);
}

}  // namespace

void Diagnose(std::vector<report::Row>& rows, const std::vector<std::uint8_t>& image) {
    // The places that earlier searches of each signature took, in the start's order.
    std::map<std::string, std::vector<std::uint32_t>> taken;
    for (report::Row& row : rows) {
        for (report::Search& search : row.searches) {
            auto& earlier = taken[search.site.signature];
            DiagnoseSearch(search, image, earlier);
            if (search.rva) earlier.push_back(*search.rva);
        }
    }
}
