#include "report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/geometry.h"
#include "config/settings.h"
#include "game.h"
#include "patching/scanner.h"

namespace report {

namespace {

// One fix step: for each game it serves, the label its lines begin with; the INI sections that
// control it; and the conditions, each with the words that say what turns the step off when it
// does not hold. Lines of a step may add a place to its label ("MGS 2: Radar Width" belongs to
// "MGS 2: Radar"). The conditions are the fix code's own tests, in its order.
struct Variant {
    const char* exe;
    const char* games;
    const char* name;
};

struct Condition {
    bool (*holds)();
    const char* off;              // "off: ..." when it does not hold
    const char* only = nullptr;   // a condition of this game's variant alone
    const char* except = nullptr;  // a condition of every variant but this game's
};

struct Step {
    std::vector<Variant> variants;
    std::vector<const char*> sections;
    std::vector<Condition> conditions;
    // For a game whose step no section of its own turns on: why it is on.
    const char* onWithout = nullptr;
    const char* onFor = nullptr;
};

bool ScreenKnown() { return fScreenWidth > 0.0f && fScreenHeight > 0.0f; }
bool NotSixteenByNine() { return fNewAspect > fNativeAspect || fNewAspect < fNativeAspect; }

const Condition kCustomResolution{[] { return bCustomResolution; },
                                  "off: needs [Custom Resolution] Enabled = true"};
const Condition kWindowed{[] { return bWindowedMode; }, "off: needs Windowed = true in [Custom Resolution]"};
const Condition kHUD{[] { return bHUDFix; }, "off: needs [Fix HUD] Enabled = true"};

std::vector<Variant> AllThree(const char* name) {
    return {{kExeMGS2, kAllGames, name}, {kExeMGS3, kAllGames, name}, {kExeMG, kAllGames, name}};
}

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        // FixResolutionAndWindow
        {AllThree("Custom Resolution"), {"Custom Resolution"}, {kCustomResolution}},
        {AllThree("Framebuffer 1"), {"Custom Resolution", "Framebuffer Fix"},
         {kCustomResolution, {[] { return bFramebufferFix; }, "off: needs [Framebuffer Fix] Enabled = true"}}},
        {AllThree("Framebuffer 2"), {"Custom Resolution", "Framebuffer Fix"},
         {kCustomResolution, {[] { return bFramebufferFix; }, "off: needs [Framebuffer Fix] Enabled = true"}}},
        {AllThree("Window Mode"), {"Custom Resolution"}, {kCustomResolution, kWindowed}},
        {{{kExeMGS2, kMGS2, "Borderless"}, {kExeMGS3, kMGAndMGS3, "Borderless"},
          {kExeMG, kMGAndMGS3, "Borderless"}},
         {"Custom Resolution"},
         {{[] { return bBorderlessMode; }, "off: needs Borderless = true in [Custom Resolution]"}}},
        // SkipIntroLogos
        {{{kExeMGS2, kMGS2AndMGS3, "Skip Intro Logos"}, {kExeMGS3, kMGS2AndMGS3, "Skip Intro Logos"}},
         {"Skip Intro Logos"},
         {{[] { return bSkipIntroLogos; }, "off: needs [Skip Intro Logos] Enabled = true"}}},
        // ScaleEffects
        {{{kExeMGS2, kMGS2, "Scale Effects"}}, {"Custom Resolution", "Fix HUD"},
         {kCustomResolution,
          {ScreenKnown, "off: the screen's size could not be read, so there is nothing to scale to"}}},
        // FixAspectAndFOV
        {{{kExeMGS2, kMGS2, "Aspect Ratio"}, {kExeMGS3, kMGAndMGS3, "Aspect Ratio"},
          {kExeMG, kMGAndMGS3, "Aspect Ratio"}},
         {"Fix Aspect Ratio"},
         {{[] { return bAspectFix; }, "off: needs [Fix Aspect Ratio] Enabled = true"}}},
        {{{kExeMGS2, kMGS2, "FOV"}, {kExeMGS3, kMGS3, "FOV"}}, {"Fix FOV"},
         {{[] { return bNarrowAspect; }, "off: acts only on screens narrower than 16:9"},
          {[] { return bFOVFix; }, "off: needs [Fix FOV] Enabled = true"}}},
        // FixHUD. MG/MG2 gets its HUD width whenever the screen is not 16:9.
        {{{kExeMGS2, kMGS2, "HUD"}, {kExeMGS3, kMGS3, "HUD Width"}, {kExeMG, "MG1/MG2", "HUD Width"}},
         {"Fix HUD"},
         {{[] { return bHUDFix; }, kHUD.off, nullptr, kExeMG},
          {NotSixteenByNine, "off: the screen is 16:9, so nothing needs fixing", kExeMG},
          {[] { return fAspectMultiplier > 0.0f; },
           "off: the screen's size could not be read, so its shape is not known", kExeMG}},
         "on: MG/MG2's HUD width follows the screen's shape, whatever [Fix HUD] says", kExeMG},
        {{{kExeMGS2, kMGS2, "Radar"}}, {"Fix HUD"}, {kHUD}},
        {{{kExeMGS2, kMGS2, "Codec Portraits"}}, {"Fix HUD"}, {kHUD}},
        {{{kExeMGS2, kMGS2, "Motion Blur"}}, {"Fix HUD", "Custom Resolution"}, {kHUD, kWindowed}},
        {{{kExeMGS2, kMGS2AndMGS3, "Letterboxing"}, {kExeMGS3, kMGS2AndMGS3, "Letterboxing"}},
         {"Fix HUD"}, {kHUD}},
        // FixInputAndRendering
        {AllThree("Mouse Cursor"), {"Disable Mouse Cursor", "Custom Resolution"},
         {{[] { return bDisableCursor; }, "off: needs [Disable Mouse Cursor] Enabled = true"}, kWindowed}},
        {AllThree("Disable Background Input"), {"Disable Background Input", "Custom Resolution"},
         {kWindowed,
          {[] { return bDisableBackgroundInput; }, "off: needs [Disable Background Input] Enabled = true"}}},
        {{{kExeMGS2, kMGS2AndMGS3, "Anisotropic Filtering"},
          {kExeMGS3, kMGS2AndMGS3, "Anisotropic Filtering"}},
         {"Anisotropic Filtering"},
         {{[] { return iAnisotropicFiltering > 0; }, "off: needs Samples above 0 in [Anisotropic Filtering]"}}},
        {{{kExeMGS3, kMGS3, "Mouse Sensitivity"}}, {"Mouse Sensitivity"},
         {{[] { return bMouseSensitivity; }, "off: needs [Mouse Sensitivity] Enabled = true"}}},
        {{{kExeMGS3, kMGAndMGS3, "Texture Buffer Size"}, {kExeMG, kMGAndMGS3, "Texture Buffer Size"}},
         {"Texture Buffer"},
         {{[] { return iTextureBufferSizeMB > 16; }, "off: needs SizeMB above 16 in [Texture Buffer]"}}},
    };
    return steps;
}

bool AppliesTo(const Condition& c, const char* exe) {
    if (c.only != nullptr && std::strcmp(c.only, exe) != 0) return false;
    if (c.except != nullptr && std::strcmp(c.except, exe) == 0) return false;
    return true;
}

// The first condition of the step that does not hold for the game exe, or null.
const Condition* Unmet(const Step& step, const char* exe) {
    for (const Condition& c : step.conditions) {
        if (AppliesTo(c, exe) && !c.holds()) return &c;
    }
    return nullptr;
}

bool Enabled(const Step& step, const char* exe) { return Unmet(step, exe) == nullptr; }

// label is the step's label, or that label followed by a place of the step.
bool BelongsTo(const std::string& label, const std::string& stepLabel) {
    if (label.rfind(stepLabel, 0) != 0) return false;
    return label.size() == stepLabel.size() || label[stepLabel.size()] == ' ' ||
           label[stepLabel.size()] == ':';
}

bool EndsWith(std::string text, const std::string& end) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The result of a step from what its helpers did: the first failure its lines name wins.
Row Classify(const std::string& label, const std::vector<const Recorder::Label*>& parts) {
    Row row{label, {}, Result::NothingWritten, {}, {}, {}, {}};
    std::string failure;
    Result failed = Result::Applied;
    for (const Recorder::Label* part : parts) {
        row.writes.insert(row.writes.end(), part->writes.begin(), part->writes.end());
        for (const std::string& event : part->events) {
            row.note = part->label + ": " + event;
            Result r = Result::Applied;
            if (EndsWith(event, "pattern scan failed.")) r = Result::NotFound;
            else if (event.find("Unexpected code at") != std::string::npos) r = Result::UnexpectedCode;
            else if (event.rfind("Could not write at", 0) == 0) r = Result::WriteRefused;
            else if (EndsWith(event, ", not patched.") || EndsWith(event, ", not hooked.")) r = Result::Refused;
            if (r != Result::Applied && failed == Result::Applied) {
                failed = r;
                failure = row.note;
            }
        }
    }
    if (failed != Result::Applied) {
        row.result = failed;
        row.note = failure;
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

bool IsFailure(Result result) {
    return result != Result::Applied && result != Result::OffBySettings &&
           result != Result::NotForThisGame;
}

Recorder::Label& Recorder::Of(const std::string& label) {
    for (Label& l : labels_) {
        if (l.label == label) return l;
    }
    labels_.push_back({label, {}, {}});
    return labels_.back();
}

void Recorder::Searched(const std::string& label, const Site& site, const std::uint8_t* match) {
    std::optional<std::uint32_t> rva;
    if (match != nullptr) rva = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(match) - imageBase);
    searches_.push_back({label, site, rva, {}, {}, {}, {}});
}

void Recorder::Logged(const std::string& label, const std::string& event) {
    Of(label).events.push_back(event);
}

void Recorder::Wrote(const std::string& label, const std::uint8_t* address,
                     const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                     int hookLength) {
    const auto rva = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - imageBase);
    Of(label).writes.push_back({rva, before, after, hookLength});
}

std::vector<Row> BuildRows(const Recorder& recorder) {
    std::vector<Row> rows;
    std::vector<bool> claimed(recorder.Labels().size(), false);
    std::vector<bool> searchClaimed(recorder.Searches().size(), false);
    for (const Step& step : Steps()) {
        const Variant* variant = nullptr;
        for (const Variant& v : step.variants) {
            if (IsGame(v.exe)) variant = &v;
        }
        std::vector<std::string> sections;
        for (const char* s : step.sections) sections.push_back(std::string("[") + s + "]");
        if (variant == nullptr) {
            const Variant& first = step.variants.front();
            rows.push_back({FixLabel(first.games, first.name), sections, Result::NotForThisGame, {}, {}, {}, {}});
            continue;
        }
        const std::string label = FixLabel(variant->games, variant->name);
        std::vector<const Recorder::Label*> parts;
        for (std::size_t i = 0; i < recorder.Labels().size(); ++i) {
            if (!claimed[i] && BelongsTo(recorder.Labels()[i].label, label)) {
                claimed[i] = true;
                parts.push_back(&recorder.Labels()[i]);
            }
        }
        Row row;
        const Condition* unmet = Unmet(step, variant->exe);
        if (unmet != nullptr) {
            // Off: what its settings leave it doing is no failure, even where its search ran so
            // that the log shows a missing place.
            row = parts.empty() ? Row{label, {}, Result::OffBySettings, {}, {}, {}, {}} : Classify(label, parts);
            if (row.writes.empty()) row.result = Result::OffBySettings;
            row.why = unmet->off;
        } else if (!parts.empty()) {
            row = Classify(label, parts);
        } else {
            row = {label, {}, Result::DidNotRun, {}, {}, "its settings turn it on for this game, yet it logged nothing", {}};
        }
        if (unmet == nullptr && step.onWithout != nullptr && IsGame(step.onFor)) row.why = step.onWithout;
        row.sections = sections;
        for (std::size_t i = 0; i < recorder.Searches().size(); ++i) {
            if (!searchClaimed[i] && BelongsTo(recorder.Searches()[i].label, label)) {
                searchClaimed[i] = true;
                row.searches.push_back(recorder.Searches()[i]);
            }
        }
        rows.push_back(std::move(row));
    }
    // Lines under a label that no step of the table has: shown all the same.
    for (std::size_t i = 0; i < recorder.Labels().size(); ++i) {
        if (!claimed[i]) rows.push_back(Classify(recorder.Labels()[i].label, {&recorder.Labels()[i]}));
    }
    for (Row& row : rows) {
        for (Search& search : row.searches) {
            // "Unexpected code at 0x%llx" names the site that the fix refused.
            for (const Recorder::Label& part : recorder.Labels()) {
                if (!BelongsTo(part.label, row.label) || !search.rva) continue;
                for (const std::string& event : part.events) {
                    const auto at = event.find("Unexpected code at 0x");
                    if (at == std::string::npos) continue;
                    const auto address = std::strtoull(event.c_str() + at + 21, nullptr, 16);
                    const auto rva = static_cast<std::uint32_t>(address - recorder.imageBase);
                    // A byte patch names the address it would write, inside its signature's
                    // match; a detour names its hook, where one of the checks looks.
                    const std::uint32_t length = static_cast<std::uint32_t>(
                        scanner::ParseSignature(search.site.signature).size());
                    if (rva >= *search.rva && rva - *search.rva < length) search.refusedAt = rva;
                    for (const SiteCheck& check : search.site.checks) {
                        if (*search.rva + static_cast<std::uint32_t>(check.offset) == rva) search.refusedAt = rva;
                    }
                }
            }
        }
    }
    return rows;
}

bool AnyStepEnabled() {
    return std::any_of(Steps().begin(), Steps().end(), [](const Step& s) {
        return std::any_of(s.variants.begin(), s.variants.end(),
                           [&](const Variant& v) { return Enabled(s, v.exe); });
    });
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
