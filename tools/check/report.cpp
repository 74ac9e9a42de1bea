#include "report.h"

#include <algorithm>
#include <deque>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixes/step.h"
#include "base/game.h"
#include "patching/detour.h"
#include "patching/scanner.h"
#include "start.h"

namespace report {

namespace {

bool Among(const std::string& label, const std::vector<std::string>& labels) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

Result ResultOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::NotFound: return Result::NotFound;
        case Outcome::RefusedByLayout:
        case Outcome::RefusedByCoveredCode:
        case Outcome::OutOfReach:
        case Outcome::HeldByOtherMod: return Result::UnexpectedCode;
        case Outcome::WriteFailed: return Result::WriteRefused;
        case Outcome::Declined: return Result::Refused;
        case Outcome::PastImageEnd: return Result::PastImageEnd;
    }
    return Result::Refused;
}

// A refusal of the site at address, which the diagnosis holds other places against.
bool RefusesSite(Outcome outcome) {
    return outcome == Outcome::RefusedByLayout || outcome == Outcome::RefusedByCoveredCode ||
           outcome == Outcome::OutOfReach;
}

// The result of a step from what its helpers did: the first failure they handed on wins, and its
// line is the row's note; otherwise the note is the last line, unless the step wrote.
Row Classify(const std::string& label, const std::vector<const Recorder::Label*>& parts) {
    Row row{.label = label, .result = Result::NothingWritten};
    const Recorder::Failure* first = nullptr;
    const Recorder::Label* firstPart = nullptr;
    for (const Recorder::Label* part : parts) {
        row.writes.insert(row.writes.end(), part->writes.begin(), part->writes.end());
        if (!part->events.empty()) row.note = part->label + ": " + part->events.back();
        if (first == nullptr && !part->failures.empty()) {
            first = &part->failures.front();
            firstPart = part;
        }
    }
    if (first != nullptr) {
        row.result = ResultOf(first->outcome);
        row.note = firstPart->label + ": " + first->event;
    } else if (!row.writes.empty()) {
        row.result = Result::Applied;
        row.note.clear();
    }
    return row;
}

std::string Lengths(const std::vector<int>& lengths) {
    std::string text;
    for (const int n : lengths) text += (text.empty() ? "" : " ") + std::to_string(n);
    return text.empty() ? "none" : text;
}

std::string Address(std::uint32_t rva) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", rva);
    return text;
}

std::string Addresses(const std::vector<std::uint32_t>& rvas) {
    std::string text;
    for (const std::uint32_t rva : rvas) text += (text.empty() ? "" : " ") + Address(rva);
    return text;
}

// A search that the diagnosis explains: it missed, or the fix refused its site.
bool Diagnosed(const Search& search) { return !search.nearest.empty() || !search.nothingNear.empty(); }

// "nearest 1 at 0x1f1e: +9: 3 bytes inserted", and where the place begins inside an instruction.
std::string PlaceLines(const NearPlace& place, std::size_t i) {
    std::string differences;
    for (const std::string& d : place.differences) differences += (differences.empty() ? "" : "; ") + d;
    std::string text = "      nearest " + std::to_string(i + 1) + " at " + Address(place.rva) + ": " +
                       (differences.empty() ? std::string("the signature matches here") : differences) + "\n";
    if (place.inside) {
        text += "        the place begins " + std::to_string(place.rva - *place.inside) +
                " bytes into the instruction at " + Address(*place.inside) + "\n";
    }
    return text;
}

std::string CheckLine(const CheckAtPlace& check) {
    std::string where = "        at " + Address(check.rva);
    if (check.inside) {
        where += ", " + std::to_string(check.rva - *check.inside) + " bytes into the instruction at " +
                 Address(*check.inside) + ",";
    }
    const std::string verdict =
        check.accepted ? std::string("its check would accept this place")
                       : "its check would refuse it" + (check.refusal.empty() ? "" : " (" + check.refusal + ")");
    return where + " the decoder reads " + Lengths(check.found) + ", the fix expects " + Lengths(check.expected) +
           ": " + verdict + "\n";
}

// The proposal, and for a shared signature the places it serves.
std::string ProposalLine(const NearPlace& place, const Site& site) {
    if (!site.everyPlace) {
        return "        proposed signature: " +
               (place.proposed.empty() ? std::string("(none matches here first)") : place.proposed) + "\n";
    }
    if (place.proposed.empty()) return "        proposed signature: (none matches first at every place of it)\n";
    const std::size_t n = place.proposedFor.size();
    const std::string count = n != static_cast<std::size_t>(site.places)
                                  ? std::to_string(n) + " of the " + std::to_string(site.places)
                                  : n == 1 ? std::string("its one") : "all " + std::to_string(n);
    return "        proposed signature for " + count + (site.places == 1 ? " place (" : " places (") +
           Addresses(place.proposedFor) + "), in the order the fix takes them: " + place.proposed + "\n";
}

// The bytes around the place: "CC | 0F 85 0B 00 [00 00 | B9 00 00 00 01 | FF] 15 ...".
std::string BytesLine(const NearPlace& place) {
    std::string text =
        "        bytes there, from " + Address(place.bytesAt) + " (| begins an instruction, [ ] hold the place):";
    const std::uint32_t end = place.rva + std::max<std::uint32_t>(1, std::min<std::uint32_t>(place.length, 64));
    for (std::size_t i = 0; i < place.bytes.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(place.bytesAt + i);
        if (at == end) text += "]";
        if (std::find(place.starts.begin(), place.starts.end(), at) != place.starts.end()) text += " |";
        text += " ";
        if (at == place.rva) text += "[";
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", place.bytes[i]);
        text += byte;
    }
    if (place.bytesAt + place.bytes.size() == end) text += "]";
    return text + "\n";
}

// A shared signature, in words: how many places the fix takes with it and how many it has here.
std::string SharedLine(const Search& search) {
    return "    " + search.label + ": a shared signature: the fix takes " + std::to_string(search.site.places) +
           (search.site.places == 1 ? " place" : " places") + " with it in turn, each search the first match left; the file has " +
           std::to_string(search.shared.size()) + (search.shared.empty() ? "" : ": " + Addresses(search.shared)) + "\n";
}

// Whether the row says here that search i's signature is shared: at its first search that the
// diagnosis explains, or, where none is and the file has another number of places than the fix
// takes, at its first.
bool SaysShared(const Row& row, std::size_t i) {
    const Search& search = row.searches[i];
    if (!search.site.everyPlace) return false;
    std::optional<std::size_t> first, explained;
    for (std::size_t j = 0; j < row.searches.size(); ++j) {
        if (std::string(row.searches[j].site.signature) != search.site.signature) continue;
        if (!first) first = j;
        if (!explained && Diagnosed(row.searches[j])) explained = j;
    }
    if (explained) return *explained == i;
    return *first == i && search.shared.size() != static_cast<std::size_t>(search.site.places);
}

// A search's own lines: the places of a signature that the fix takes the first match of and
// that matches more than once, and the places nearest to one that the fix did not find or whose
// site it refused.
std::string FormatSearch(const Search& search) {
    std::string text;
    if (!search.signatureFile.empty()) {
        text += "    " + search.label + ": searched with " + search.site.signature + " from '" + search.signatureFile +
                "'\n";
    }
    if (search.places.size() > 1) {
        text += "    " + search.label + " matches " + std::to_string(search.places.size()) +
                " places; the fix takes the first: " + Addresses(search.places) + "\n";
    }
    if (search.unreached) {
        text += "    " + search.label + ": a later search, which the game does not reach until the one that failed "
                "before it is fixed";
        if (!Diagnosed(search)) return text + "; it would find its site at " + Address(*search.rva) + "\n";
        text += search.rva ? "; the site would be refused" : "; not found";
        text += std::string("; signature ") + search.site.signature + "\n";
    } else if (!Diagnosed(search)) {
        return text;
    } else {
        text += "    " + search.label + (search.rva ? ": the site was refused" : ": not found") + "; signature " +
                search.site.signature + "\n";
    }
    if (!search.nothingNear.empty()) text += "      " + search.nothingNear + "\n";
    for (std::size_t i = 0; i < search.nearest.size(); ++i) {
        const NearPlace& place = search.nearest[i];
        text += PlaceLines(place, i);
        for (const CheckAtPlace& check : place.checks) text += CheckLine(check);
        text += ProposalLine(place, search.site) + BytesLine(place);
    }
    if (search.tied > 0 && !search.nearest.empty()) {
        text += "      " + std::to_string(search.tied) + (search.tied == 1 ? " more place is" : " more places are") +
                " as near as nearest " + std::to_string(search.nearest.size()) + ", with no room in this list\n";
    }
    return text;
}

std::string FormatSearches(const Row& row) {
    std::string text;
    for (std::size_t i = 0; i < row.searches.size(); ++i) {
        if (SaysShared(row, i)) text += SharedLine(row.searches[i]);
        text += FormatSearch(row.searches[i]);
    }
    return text;
}

}  // namespace

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char part[4];
        std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
        text += part;
    }
    return text;
}

// A hook's bytes with the cave's address in its jump (detour.h) as ??: the address lies in the
// DLL, which may load elsewhere each time the game starts.
std::string After(const Write& write) {
    if (write.hookLength == 0) return Hex(write.after);
    std::string text;
    for (std::size_t i = 0; i < write.after.size(); ++i) {
        char part[4];
        std::snprintf(part, sizeof part, "%02X", write.after[i]);
        text += (i == 0 ? "" : " ") + std::string(i >= kJumpAddressBegin && i < kJumpAddressEnd ? "??" : part);
    }
    return text;
}

std::string RelativeAddresses(const std::string& text, std::uintptr_t base) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const bool word = i == 0 || !std::isalnum(at(i - 1));
        if (!word || text.compare(i, 2, "0x") != 0 || i + 2 >= text.size() || !std::isxdigit(at(i + 2))) {
            out += text[i++];
            continue;
        }
        std::size_t end = i + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        const unsigned long long value = end - i - 2 <= 16 ? std::strtoull(text.c_str() + i + 2, nullptr, 16) : 0;
        char relative[24];
        if (value >= base && value - base < (1ull << 32)) {
            std::snprintf(relative, sizeof relative, "0x%llx", value - base);
            out += relative;
        } else {
            out.append(text, i, end - i);
        }
        i = end;
    }
    return out;
}

const char* Text(Result result) {
    switch (result) {
        case Result::Applied: return "applied";
        case Result::NotFound: return "signature not found";
        case Result::UnexpectedCode: return "unexpected code";
        case Result::WriteRefused: return "write refused";
        case Result::PastImageEnd: return "past the image's end";
        case Result::Refused: return "refused";
        case Result::NothingWritten: return "nothing written";
        case Result::DidNotRun: return "did not run";
        case Result::OffBySettings: return "off by its settings";
        case Result::NotForThisGame: return "not for this game";
    }
    return "";
}


Recorder::Label& Recorder::Of(const std::string& label) {
    for (Label& l : labels_) {
        if (l.label == label) return l;
    }
    labels_.push_back({.label = label});
    return labels_.back();
}

void Recorder::Searched(const std::string& label, const Site& site, const std::uint8_t* match) {
    std::optional<std::uint32_t> rva;
    if (match != nullptr) rva = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(match) - imageBase);
    searches_.push_back({.label = label, .site = site, .rva = rva, .signatureFile = signatureFile_});
    if (!signatureFile_.empty()) {
        // The file's signature lives only as long as the start: the rows keep a copy for the process.
        static std::deque<std::string> kept;
        searches_.back().site.signature = kept.emplace_back(site.signature).c_str();
    }
    signatureFile_.clear();
}

void Recorder::SignatureFrom(const std::string&, const std::string& file) { signatureFile_ = file; }

void Recorder::Logged(const std::string& label, const std::string& event) {
    Of(label).events.push_back(event);
}

void Recorder::Failed(const std::string& label, Outcome outcome, const void* address,
                      const std::string& event) {
    std::optional<std::uint32_t> rva;
    if (address != nullptr) rva = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - imageBase);
    Of(label).failures.push_back({outcome, rva, event});
}

void Recorder::Wrote(const std::string& label, const std::uint8_t* address,
                     const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                     int hookLength) {
    const auto rva = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - imageBase);
    Of(label).writes.push_back({rva, before, after, hookLength});
}

namespace {

// The labels of the recorder (and its searches) that a row takes: each belongs to the step whose
// lines carry it (LineLabels), the first such step.
class Claims {
public:
    explicit Claims(const Recorder& recorder)
        : recorder_(recorder),
          labels_(recorder.Labels().size(), false),
          searches_(recorder.Searches().size(), false) {}

    std::vector<const Recorder::Label*> Labels(const std::vector<std::string>& lineLabels) {
        std::vector<const Recorder::Label*> parts;
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            if (!labels_[i] && Among(recorder_.Labels()[i].label, lineLabels)) {
                labels_[i] = true;
                parts.push_back(&recorder_.Labels()[i]);
            }
        }
        return parts;
    }
    std::vector<Search> Searches(const std::vector<std::string>& lineLabels) {
        std::vector<Search> taken;
        for (std::size_t i = 0; i < searches_.size(); ++i) {
            if (!searches_[i] && Among(recorder_.Searches()[i].label, lineLabels)) {
                searches_[i] = true;
                taken.push_back(recorder_.Searches()[i]);
            }
        }
        return taken;
    }
    // Lines under a label that no step has: shown all the same, one row each.
    std::vector<Row> Unclaimed() const {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            if (!labels_[i]) rows.push_back(Classify(recorder_.Labels()[i].label, {&recorder_.Labels()[i]}));
        }
        return rows;
    }

private:
    const Recorder& recorder_;
    std::vector<bool> labels_, searches_;
};

std::vector<std::string> Bracketed(const std::vector<const char*>& sections) {
    std::vector<std::string> bracketed;
    for (const char* s : sections) bracketed.push_back(std::string("[") + s + "]");
    return bracketed;
}

// The row of a step that serves the running game.
Row StepRow(const FixStep& step, const StepGame& game, Claims& claims) {
    const std::string label = StepLabel(game);
    const std::vector<std::string> lineLabels = LineLabels(game);
    const std::vector<const Recorder::Label*> parts = claims.Labels(lineLabels);
    Row row;
    const StepCondition* unmet = UnmetCondition(step, game.exe);
    if (unmet != nullptr) {
        // Off: what its settings leave it doing is no failure, even where its search ran so
        // that the log shows a missing place.
        row = parts.empty() ? Row{.label = label, .result = Result::OffBySettings} : Classify(label, parts);
        if (row.writes.empty()) row.result = Result::OffBySettings;
        row.why = WhyOff(*unmet);
    } else if (!parts.empty()) {
        row = Classify(label, parts);
    } else {
        row = {.label = label,
               .result = Result::DidNotRun,
               .note = "its settings turn it on for this game, yet it logged nothing"};
    }
    if (unmet == nullptr && game.onWithout != nullptr) row.why = game.onWithout;
    row.searches = claims.Searches(lineLabels);
    return row;
}

// Marks, on each search of the row, the site that a refusal of the row's lines names: a byte
// patch names the address it would write, inside its signature's match; a detour names its
// hook, where one of the checks looks.
void MarkRefusedSites(Row& row, const std::vector<std::string>& lineLabels, const Recorder& recorder) {
    for (Search& search : row.searches) {
        if (!search.rva) continue;
        const auto length = static_cast<std::uint32_t>(scanner::ParseSignature(search.site.signature).size());
        for (const Recorder::Label& part : recorder.Labels()) {
            if (!Among(part.label, lineLabels)) continue;
            for (const Recorder::Failure& failure : part.failures) {
                if (!RefusesSite(failure.outcome) || !failure.rva) continue;
                const std::uint32_t rva = *failure.rva;
                if (rva >= *search.rva && rva - *search.rva < length) search.refusedAt = rva;
                for (const SiteCheck& check : search.site.checks) {
                    if (*search.rva + static_cast<std::uint32_t>(check.offset) == rva) search.refusedAt = rva;
                }
            }
        }
    }
}

// Where a search of the row missed or its site was refused, the step stops there: the sites it
// declares (StepGame::searches) that none of its searches looked for are searched all the same,
// so that one run diagnoses every signature an update broke.
void AddUnreached(Row& row, const StepGame& game) {
    const bool stopped = std::any_of(row.searches.begin(), row.searches.end(),
                                     [](const Search& s) { return !s.rva || s.refusedAt; });
    if (!stopped) return;
    for (const StepSearch& declared : game.searches) {
        const bool searched = std::any_of(row.searches.begin(), row.searches.end(), [&](const Search& s) {
            return std::string(s.site.signature) == declared.site->signature;
        });
        if (!searched) row.searches.push_back({.label = SearchLabel(game, declared), .site = *declared.site, .unreached = true});
    }
}

}  // namespace

std::vector<Row> BuildRows(const Recorder& recorder) {
    std::vector<Row> rows;
    std::vector<std::vector<std::string>> lineLabels;  // of each row
    std::vector<const StepGame*> games;                 // of each row, where a step serves the game
    Claims claims(recorder);
    for (const FixStep* step : StartFixSteps()) {
        const StepGame* game = GameOf(*step);
        if (game == nullptr) {
            rows.push_back({.label = StepLabel(step->games.front()), .result = Result::NotForThisGame});
            lineLabels.push_back({});
        } else {
            rows.push_back(StepRow(*step, *game, claims));
            lineLabels.push_back(LineLabels(*game));
        }
        games.push_back(game);
        rows.back().sections = Bracketed(step->sections);
    }
    for (Row& row : claims.Unclaimed()) {
        lineLabels.push_back({row.label});
        games.push_back(nullptr);
        rows.push_back(std::move(row));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        MarkRefusedSites(rows[i], lineLabels[i], recorder);
        if (games[i] != nullptr) AddUnreached(rows[i], *games[i]);
        rows[i].note = RelativeAddresses(rows[i].note, recorder.imageBase);
    }
    return rows;
}

std::string Format(const std::vector<Row>& rows) {
    std::string text;
    char line[512];
    for (const Row& row : rows) {
        std::string sections;
        for (const std::string& section : row.sections) sections += (sections.empty() ? "" : ", ") + section;
        std::snprintf(line, sizeof line, "%-21s %s", Text(row.result), row.label.c_str());
        text += line;
        if (!sections.empty()) text += "  " + sections;
        text += "\n";
        if (!row.why.empty()) text += "    " + row.why + "\n";
        for (const Write& w : row.writes) {
            if (w.hookLength != 0) {
                std::snprintf(line, sizeof line, "    hook at 0x%x, %d bytes: ", w.rva, w.hookLength);
            } else {
                std::snprintf(line, sizeof line, "    write at 0x%x: ", w.rva);
            }
            text += line + Hex(w.before) + " -> " + After(w) + "\n";
        }
        if (!row.note.empty()) text += "    " + row.note + "\n";
        text += FormatSearches(row);
    }
    return text;
}

}  // namespace report
