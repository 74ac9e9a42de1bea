#include "report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixes/step.h"
#include "game.h"
#include "patching/scanner.h"
#include "start.h"

namespace report {

namespace {

// label is the step's label, or that label followed by a place of the step.
bool BelongsTo(const std::string& label, const std::string& stepLabel) {
    if (label.rfind(stepLabel, 0) != 0) return false;
    return label.size() == stepLabel.size() || label[stepLabel.size()] == ' ' ||
           label[stepLabel.size()] == ':';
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

// A search's own lines: the places of a signature that matches more than once, and the places
// nearest to one that the fix did not find or whose site it refused.
std::string FormatSearch(const Search& search) {
    std::string text;
    char line[256];
    if (search.places.size() > 1) {
        std::snprintf(line, sizeof line, "    %s matches %zu places; the fix takes the first:",
                      search.label.c_str(), search.places.size());
        text += line;
        for (const std::uint32_t rva : search.places) {
            std::snprintf(line, sizeof line, " 0x%x", rva);
            text += line;
        }
        text += "\n";
    }
    if (search.nearest.empty() && search.nothingNear.empty()) return text;
    text += "    " + search.label + (search.rva ? ": the site was refused" : ": not found") +
            "; signature " + search.site.signature + "\n";
    if (!search.nothingNear.empty()) text += "      " + search.nothingNear + "\n";
    for (std::size_t i = 0; i < search.nearest.size(); ++i) {
        const NearPlace& place = search.nearest[i];
        std::string differences;
        for (const std::string& d : place.differences) differences += (differences.empty() ? "" : "; ") + d;
        std::snprintf(line, sizeof line, "      nearest %zu at 0x%x: ", i + 1, place.rva);
        text += line + (differences.empty() ? std::string("the signature matches here") : differences) + "\n";
        for (const CheckAtPlace& check : place.checks) {
            std::snprintf(line, sizeof line, "        at 0x%x the decoder reads %s, the fix expects %s: %s\n",
                          check.rva, Lengths(check.found).c_str(), Lengths(check.expected).c_str(),
                          check.accepted ? "its check would accept this place" : "its check would refuse it");
            text += line;
        }
        text += "        proposed signature: " + (place.proposed.empty() ? std::string("(none matches here first)")
                                                                        : place.proposed) + "\n";
        text += "        bytes there: " + Hex(place.bytes) + "\n";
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

const char* Text(Result result) {
    switch (result) {
        case Result::Applied: return "applied";
        case Result::NotFound: return "signature not found";
        case Result::UnexpectedCode: return "unexpected code";
        case Result::WriteRefused: return "write refused";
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
    searches_.push_back({.label = label, .site = site, .rva = rva});
}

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

// The labels of the recorder (and its searches) that a row takes: each belongs to the first step
// whose label begins it.
class Claims {
public:
    explicit Claims(const Recorder& recorder)
        : recorder_(recorder),
          labels_(recorder.Labels().size(), false),
          searches_(recorder.Searches().size(), false) {}

    std::vector<const Recorder::Label*> Labels(const std::string& rowLabel) {
        std::vector<const Recorder::Label*> parts;
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            if (!labels_[i] && BelongsTo(recorder_.Labels()[i].label, rowLabel)) {
                labels_[i] = true;
                parts.push_back(&recorder_.Labels()[i]);
            }
        }
        return parts;
    }
    std::vector<Search> Searches(const std::string& rowLabel) {
        std::vector<Search> taken;
        for (std::size_t i = 0; i < searches_.size(); ++i) {
            if (!searches_[i] && BelongsTo(recorder_.Searches()[i].label, rowLabel)) {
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
    const std::vector<const Recorder::Label*> parts = claims.Labels(label);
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
    if (unmet == nullptr && step.onWithout != nullptr && IsGame(step.onFor)) row.why = step.onWithout;
    row.searches = claims.Searches(label);
    return row;
}

// Marks, on each search of the row, the site that a refusal of the row's lines names: a byte
// patch names the address it would write, inside its signature's match; a detour names its
// hook, where one of the checks looks.
void MarkRefusedSites(Row& row, const Recorder& recorder) {
    for (Search& search : row.searches) {
        if (!search.rva) continue;
        const auto length = static_cast<std::uint32_t>(scanner::ParseSignature(search.site.signature).size());
        for (const Recorder::Label& part : recorder.Labels()) {
            if (!BelongsTo(part.label, row.label)) continue;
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

}  // namespace

std::vector<Row> BuildRows(const Recorder& recorder) {
    std::vector<Row> rows;
    Claims claims(recorder);
    for (const FixStep* step : StartFixSteps()) {
        const StepGame* game = GameOf(*step);
        if (game == nullptr) {
            rows.push_back({.label = StepLabel(step->games.front()), .result = Result::NotForThisGame});
        } else {
            rows.push_back(StepRow(*step, *game, claims));
        }
        rows.back().sections = Bracketed(step->sections);
    }
    for (Row& row : claims.Unclaimed()) rows.push_back(std::move(row));
    for (Row& row : rows) MarkRefusedSites(row, recorder);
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
            text += line + Hex(w.before) + " -> " + Hex(w.after) + "\n";
        }
        if (!row.note.empty()) text += "    " + row.note + "\n";
        for (const Search& search : row.searches) text += FormatSearch(search);
    }
    return text;
}

}  // namespace report
