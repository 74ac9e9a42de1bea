#include "diagnosis.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "code.h"
#include "diagnose.h"
#include "patching/detour.h"
#include "patching/length.h"
#include "patching/scanner.h"

namespace {

// Room for the decoder behind the last place looked at: it reads at most 15 bytes.
constexpr std::size_t kSlack = 64;
constexpr std::size_t kMostBytesShown = 64;
// Bytes shown before and after a place, so that the instructions around it can be read.
constexpr std::size_t kBytesBefore = 16;
constexpr std::size_t kBytesAfter = 16;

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

std::string Printed(const char* format, int a, int b = 0, int c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Why the fix's check refuses a place, in words, from what its check found.
std::string Refusal(const Mismatch& m) {
    using Kind = Mismatch::Kind;
    switch (m.kind) {
        case Kind::Byte: return Printed("+%d: %02X expected, %02X found", m.offset, m.expected, m.found);
        case Kind::Length: return Printed("+%d: an instruction of %d bytes, the fix expects %d", m.offset, m.found, m.expected);
        case Kind::InstructionPastHook:
            return Printed("+%d: an instruction that runs past the hook's %d bytes", m.offset, m.expected);
        case Kind::CodePastHook: return Printed("the covered code runs past the hook's %d bytes", m.expected);
        case Kind::CodeShort: return Printed("the covered code is %d bytes, the hook %d", m.found, m.expected);
        case Kind::HookShort: return Printed("the hook would be %d bytes, fewer than the jump's %d", m.found, m.expected);
        case Kind::Condition:
            return Printed("+%d: %02X found, the fix needs ", m.offset, m.found) +
                   Printed(m.expected == m.high ? "%02X" : "%02X to %02X", m.expected, m.high);
        case Kind::PastReadableEnd: return Printed("+%d: past the end of what may be read", m.offset);
    }
    return {};
}

// How far the bytes of the signature at element `offset` moved at the place. Bytes inserted before
// the first element (an instruction grown at its front) leave a check there at the instruction's
// start.
int Shift(const diagnose::Place& place, int offset) {
    int shift = 0;
    for (const diagnose::Difference& d : place.differences) {
        if (d.kind == diagnose::Difference::Kind::Inserted && offset >= d.offset && (d.offset > 0 || offset > 0)) {
            shift += d.count;
        }
        if (d.kind == diagnose::Difference::Kind::Removed && offset >= d.offset + d.count) shift -= d.count;
    }
    return shift;
}

std::string Describe(const diagnose::Difference& d) {
    switch (d.kind) {
        case diagnose::Difference::Kind::Changed:
            return Printed("+%d: %02X expected, %02X found", d.offset, d.expected, d.found);
        case diagnose::Difference::Kind::Inserted:
            return Printed(d.count == 1 ? "+%d: %d byte inserted" : "+%d: %d bytes inserted", d.offset, d.count);
        case diagnose::Difference::Kind::Removed:
            return Printed(d.count == 1 ? "+%d: %d byte removed" : "+%d: %d bytes removed", d.offset, d.count);
    }
    return {};
}

// The image, its code as the decoder reads it, and the matches of each signature in it.
struct Image {
    const std::vector<std::uint8_t>& bytes;
    std::size_t size;  // where places may lie: the bytes but kSlack, which the decoder may read
    code::Reader code;
    std::map<std::string, std::vector<std::uint32_t>> matches{};

    const std::vector<std::uint32_t>& MatchesOf(const std::string& signature) {
        auto found = matches.find(signature);
        if (found != matches.end()) return found->second;
        std::vector<std::uint32_t>& all = matches[signature];
        for (const std::size_t at : diagnose::Matches(bytes.data(), size, scanner::ParseSignature(signature.c_str()))) {
            all.push_back(static_cast<std::uint32_t>(at));
        }
        return all;
    }
    std::optional<std::uint32_t> Inside(std::size_t at) const {
        if (code.StartsInstruction(at)) return std::nullopt;
        return static_cast<std::uint32_t>(code.InstructionAt(at));
    }
};

// The instruction lengths the decoder reads where the check looks, and those the fix expects.
report::CheckAtPlace Lengths(const SiteCheck& check, const Image& image, std::size_t rva) {
    report::CheckAtPlace result{static_cast<std::uint32_t>(rva), {}, {}, false};
    if (rva + kSlack > image.bytes.size()) return result;
    const std::uint8_t* site = image.bytes.data() + rva;
    const std::uint8_t* end = image.bytes.data() + image.bytes.size();
    if (check.covered == nullptr) {
        result.expected = check.layout.lengths;
        result.found = Decode(site, end, 0, result.expected.size());
    } else {
        const int length = check.hookLength > 0 ? check.hookLength : HookLength(site, end);
        result.expected = CoveredLengths(check.covered, site, end);
        result.found = Decode(site, end, length, 0);
    }
    return result;
}

report::CheckAtPlace Hold(const SiteCheck& check, const Image& image, std::size_t rva) {
    report::CheckAtPlace result = Lengths(check, image, rva);
    if (rva + kSlack > image.bytes.size()) return result;
    const std::uint8_t* site = image.bytes.data() + rva;
    const std::uint8_t* end = image.bytes.data() + image.bytes.size();
    result.inside = image.Inside(rva);
    std::optional<Mismatch> mismatch;
    if (check.covered == nullptr) {
        mismatch = LayoutMismatch(site, check.layout, end);
    } else {
        const int length = check.hookLength > 0 ? check.hookLength : HookLength(site, end);
        mismatch = SiteMismatch(site, length, check.covered);
    }
    result.accepted = !mismatch;
    if (mismatch) result.refusal = Refusal(*mismatch);
    return result;
}

// The image around the place: from 16 bytes before it to 16 bytes after (after its first 64
// bytes, for a longer place), through the end of the instruction there, with the instructions
// that begin in it.
void ShowBytes(report::NearPlace& near, const diagnose::Place& place, const Image& image) {
    const std::size_t from = place.offset >= kBytesBefore ? place.offset - kBytesBefore : 0;
    const std::size_t shown = std::min(kMostBytesShown, std::max<std::size_t>(place.length, 1));
    const std::size_t last = std::min(image.size - 1, place.offset + shown - 1 + kBytesAfter);
    const std::size_t start = image.code.InstructionAt(last);
    const std::size_t end = start + static_cast<std::size_t>(InstructionLength(image.bytes.data() + start));
    const std::size_t to = std::min(image.bytes.size(), std::max(last + 1, end));
    near.bytesAt = static_cast<std::uint32_t>(from);
    near.bytes.assign(image.bytes.begin() + from, image.bytes.begin() + to);
    for (const std::size_t at : image.code.Starts(from, to)) near.starts.push_back(static_cast<std::uint32_t>(at));
}

// The place with its differences, the fix's checks held there and its proposal, without the bytes.
report::NearPlace Checked(const report::Search& search, const diagnose::Place& place, const Image& image) {
    report::NearPlace near{static_cast<std::uint32_t>(place.offset), static_cast<std::uint32_t>(place.length), {}, {},
                           place.proposed};
    for (const diagnose::Difference& d : place.differences) near.differences.push_back(Describe(d));
    for (const SiteCheck& check : search.site.checks) {
        near.checks.push_back(Hold(check, image, place.offset + check.offset + Shift(place, check.offset)));
    }
    if (!place.proposed.empty()) near.proposedFor = {near.rva};
    near.inside = image.Inside(place.offset);
    return near;
}

report::NearPlace Near(const report::Search& search, const diagnose::Place& place, const Image& image) {
    report::NearPlace near = Checked(search, place, image);
    ShowBytes(near, place, image);
    return near;
}

// For a signature the fix takes at several places: one proposal for `all` (ascending, the file's
// matches among them), and the places the fix would take with it, its first matches, one search
// each, as many as the site declares.
void ProposeFor(report::NearPlace& near, const report::Search& search, const std::vector<diagnose::Place>& all,
                Image& image) {
    const std::vector<std::int32_t> pattern = scanner::ParseSignature(search.site.signature);
    std::vector<std::size_t> taken;
    near.proposed = diagnose::ProposedForAll(image.bytes.data(), image.size, pattern, all, &image.code, nullptr, &taken);
    near.proposedFor.clear();
    if (!near.proposed.empty()) {
        const auto count = std::min(taken.size(), static_cast<std::size_t>(search.site.places));
        for (std::size_t j = 0; j < count; ++j) near.proposedFor.push_back(static_cast<std::uint32_t>(taken[j]));
    }
}

// The file's matches of a shared signature and the places given, ascending, each once.
std::vector<diagnose::Place> WithMatches(const report::Search& search, std::vector<diagnose::Place> places) {
    const std::size_t length = scanner::ParseSignature(search.site.signature).size();
    for (const std::uint32_t at : search.shared) places.push_back({at, length, {}, {}});
    std::sort(places.begin(), places.end(), [](const auto& x, const auto& y) { return x.offset < y.offset; });
    auto same = [](const auto& x, const auto& y) { return x.offset == y.offset; };
    places.erase(std::unique(places.begin(), places.end(), same), places.end());
    return places;
}

// For a signature the fix takes at several places: each nearest place's proposal serves every
// place, the matches with the places that are missing, this one among them.
void ProposeForAll(report::Search& search, const std::vector<diagnose::Place>& nearest, Image& image) {
    const int matching = static_cast<int>(search.shared.size());
    const auto missing = static_cast<std::size_t>(std::max(1, search.site.places - matching));
    const std::size_t group = std::min(missing, nearest.size());  // nearest 1 to `group` are the missing places
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        std::vector<diagnose::Place> missing;
        for (std::size_t j = 0; j < group; ++j) {
            // A place further down the list stands in for the last of them.
            missing.push_back(j + 1 == group && i >= group ? nearest[i] : nearest[j]);
        }
        report::NearPlace& near = search.nearest[i];
        if (i > 0 && i < group) {  // the same places as the first's: the same proposal
            near.proposed = search.nearest[0].proposed;
            near.proposedFor = search.nearest[0].proposedFor;
            continue;
        }
        ProposeFor(near, search, WithMatches(search, missing), image);
    }
}

// Whether every check of the fix accepts the place.
bool Accepted(const report::Search& search, const diagnose::Place& place, const Image& image) {
    const report::NearPlace near = Checked(search, place, image);
    return std::all_of(near.checks.begin(), near.checks.end(), [](const auto& check) { return check.accepted; });
}

// Whether the place's proposal can go into the site's declaration as it stands (WhyNotAdopted):
// for a shared signature, the one proposal for the file's matches and this place.
bool Adoptable(const report::Search& search, const diagnose::Place& place, Image& image) {
    report::NearPlace near = Checked(search, place, image);
    if (search.site.everyPlace) ProposeFor(near, search, WithMatches(search, {place}), image);
    return WhyNotAdopted(search, near).empty();
}

// Whether the decoder reads the fix's declared instruction lengths at every check of the place:
// all of them, or all but one instruction that an edit of the place falls in. A check that
// begins inside an instruction reads lengths of no instructions the code has.
bool ReadsDeclaredLengths(const report::Search& search, const diagnose::Place& place, const Image& image) {
    std::vector<std::size_t> edits;  // where the place's edits lie in the image
    for (const diagnose::Difference& d : place.differences) {
        const int shift = d.kind == diagnose::Difference::Kind::Changed ? Shift(place, d.offset) : 0;
        edits.push_back(place.offset + static_cast<std::size_t>(d.offset + shift));
    }
    int edited = 0, unexplained = 0;
    std::vector<std::size_t> looks;  // where the checks look
    for (const SiteCheck& check : search.site.checks) {
        const std::size_t rva = place.offset + static_cast<std::size_t>(check.offset + Shift(place, check.offset));
        looks.push_back(rva);
        const report::CheckAtPlace held = Lengths(check, image, rva);
        std::size_t at = rva;
        for (std::size_t i = 0; i < std::max(held.found.size(), held.expected.size()); ++i) {
            const int length = i < held.found.size() ? held.found[i] : 0;
            if (i >= held.found.size() || i >= held.expected.size() || length != held.expected[i]) {
                const std::size_t end = at + static_cast<std::size_t>(std::max(length, 1));
                const bool explained =
                    std::any_of(edits.begin(), edits.end(), [&](std::size_t e) { return e >= at && e < end; });
                ++(explained ? edited : unexplained);
            }
            at += static_cast<std::size_t>(length);
        }
    }
    if (unexplained > 0 || edited > 1) return false;
    return std::none_of(looks.begin(), looks.end(), [&](std::size_t rva) { return image.Inside(rva).has_value(); });
}

// A search that missed, or whose site the fix refused, shows the places nearest to it.
bool WantsNearest(const report::Search& search) { return !search.rva || search.refusedAt; }

// A search the game does not reach: where the fix would find its site (the first match that no
// earlier search took), and whether a check there would refuse it.
void SearchUnreached(report::Search& search, const Image& image, const std::vector<std::uint32_t>& matches,
                     const std::vector<std::uint32_t>& takenEarlier) {
    for (const std::uint32_t at : matches) {
        if (std::find(takenEarlier.begin(), takenEarlier.end(), at) != takenEarlier.end()) continue;
        search.rva = at;
        for (const SiteCheck& check : search.site.checks) {
            if (!Hold(check, image, at + static_cast<std::uint32_t>(check.offset)).accepted) search.refusedAt = at;
        }
        return;
    }
}

void DiagnoseSearch(report::Search& search, Image& image, const std::vector<std::uint32_t>& takenEarlier) {
    const std::vector<std::int32_t> pattern = scanner::ParseSignature(search.site.signature);
    (search.site.everyPlace ? search.shared : search.places) = image.MatchesOf(search.site.signature);
    if (search.unreached) SearchUnreached(search, image, image.MatchesOf(search.site.signature), takenEarlier);
    if (!WantsNearest(search)) return;
    std::vector<diagnose::Place> shown;
    const int most = 3 + static_cast<int>(takenEarlier.size());
    diagnose::Counts counts;
    const diagnose::Fits fits = [&](const diagnose::Place& place) { return ReadsDeclaredLengths(search, place, image); };
    const diagnose::Adoptable adoptable{[&](const diagnose::Place& place) { return Accepted(search, place, image); },
                                        [&](const diagnose::Place& place) { return Adoptable(search, place, image); }};
    for (const diagnose::Place& place :
         diagnose::Nearest(image.bytes.data(), image.size, pattern, most, &counts, &image.code, fits, adoptable)) {
        // A place an earlier pass of the same step took is the game's code, already patched.
        if (std::find(takenEarlier.begin(), takenEarlier.end(), place.offset) != takenEarlier.end()) continue;
        if (shown.size() == 3) break;
        shown.push_back(place);
        search.nearest.push_back(Near(search, place, image));
    }
    search.tied = counts.tied;
    // A match that the fix refused, a few bytes into an instruction: that instruction may have
    // grown in front of it (a short jump under the leading wildcards become a near one), so its
    // start is a place too.
    if (search.rva && search.refusedAt && image.Inside(*search.rva)) {
        const std::size_t start = image.code.InstructionAt(*search.rva);
        const bool listed = std::any_of(shown.begin(), shown.end(), [&](const auto& p) { return p.offset == start; });
        // Places lie where the decoder may read behind them (image.size).
        if (!listed && *search.rva + pattern.size() < image.size) {
            const diagnose::Place grown =
                diagnose::GrownAt(image.bytes.data(), image.size, pattern, start, *search.rva - start, &image.code);
            const auto at = std::find_if(shown.begin(), shown.end(), [](const auto& p) { return !p.differences.empty(); });
            const auto i = at - shown.begin();
            shown.insert(at, grown);
            search.nearest.insert(search.nearest.begin() + i, Near(search, grown, image));
            if (shown.size() > 3) {
                shown.pop_back();
                search.nearest.pop_back();
            }
        }
    }
    if (search.site.everyPlace && !shown.empty()) ProposeForAll(search, shown, image);
    if (search.nearest.empty()) search.nothingNear = diagnose::NothingNear(pattern);
}

}  // namespace

std::string WhyNotAdopted(const report::Search& search, const report::NearPlace& place) {
    const auto wanted = static_cast<std::size_t>(search.site.places);
    if (place.proposed.empty()) return "no proposal matches first where the fix needs it";
    if (place.proposedFor.size() != wanted) {
        return "its proposal serves " + std::to_string(place.proposedFor.size()) + " of the " + std::to_string(wanted) +
               " places the fix takes";
    }
    for (std::size_t i = 0; i < place.checks.size() && i < search.site.checks.size(); ++i) {
        // The fix looks at a fixed offset from the match: a check the diagnosis held further on
        // (bytes inserted or removed before it) needs another offset, not only another signature.
        const int offset = search.site.checks[i].offset;
        if (place.checks[i].rva != place.rva + static_cast<std::uint32_t>(offset)) {
            return "the fix's check at +" + std::to_string(offset) + " lies at " + Printed("0x%x", static_cast<int>(place.checks[i].rva)) +
                   " there, so its offset would have to change";
        }
    }
    for (const report::CheckAtPlace& check : place.checks) {
        if (!check.accepted) {
            return "the fix's check at " + Printed("0x%x", static_cast<int>(check.rva)) + " would refuse it" +
                   (check.refusal.empty() ? "" : " (" + check.refusal + ")");
        }
    }
    // The same signature again would change nothing: the fix refused the place for what is there.
    if (diagnose::Text(scanner::ParseSignature(place.proposed.c_str())) ==
        diagnose::Text(scanner::ParseSignature(search.site.signature))) {
        return "the shipped signature already matches there, and the fix refuses the place for what is there";
    }
    return {};
}

void Diagnose(std::vector<report::Row>& rows, const std::vector<std::uint8_t>& image) {
    if (image.size() < kSlack) return;
    Image read{image, image.size() - kSlack, code::Reader(image.data(), image.size())};
    // The places that earlier searches of each signature took, in the start's order.
    std::map<std::string, std::vector<std::uint32_t>> taken;
    for (report::Row& row : rows) {
        for (report::Search& search : row.searches) {
            auto& earlier = taken[search.site.signature];
            DiagnoseSearch(search, read, earlier);
            if (search.rva) earlier.push_back(*search.rva);
        }
    }
}
