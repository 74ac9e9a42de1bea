#include "report.h"

#include <algorithm>
#include <cstdio>

#include "config/geometry.h"
#include "config/settings.h"
#include "game.h"

namespace report {

namespace {

// One fix step: for each game it serves, the label its lines begin with; and the settings that
// make it change that game. Lines of a step may add a place to its label ("MGS 2: Radar Width"
// belongs to "MGS 2: Radar").
struct Variant {
    const char* exe;
    const char* games;
    const char* name;
};

struct Step {
    std::vector<Variant> variants;
    bool (*enabled)();
};

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        // FixResolutionAndWindow
        {{{kExeMGS2, kAllGames, "Custom Resolution"}, {kExeMGS3, kAllGames, "Custom Resolution"},
          {kExeMG, kAllGames, "Custom Resolution"}},
         [] { return bCustomResolution; }},
        {{{kExeMGS2, kAllGames, "Framebuffer 1"}, {kExeMGS3, kAllGames, "Framebuffer 1"},
          {kExeMG, kAllGames, "Framebuffer 1"}},
         [] { return bCustomResolution && bFramebufferFix; }},
        {{{kExeMGS2, kAllGames, "Framebuffer 2"}, {kExeMGS3, kAllGames, "Framebuffer 2"},
          {kExeMG, kAllGames, "Framebuffer 2"}},
         [] { return bCustomResolution && bFramebufferFix; }},
        {{{kExeMGS2, kAllGames, "Window Mode"}, {kExeMGS3, kAllGames, "Window Mode"},
          {kExeMG, kAllGames, "Window Mode"}},
         [] { return bCustomResolution && bWindowedMode; }},
        {{{kExeMGS2, kMGS2, "Borderless"}, {kExeMGS3, kMGAndMGS3, "Borderless"},
          {kExeMG, kMGAndMGS3, "Borderless"}},
         [] { return bBorderlessMode; }},
        // SkipIntroLogos
        {{{kExeMGS2, kMGS2AndMGS3, "Skip Intro Logos"}, {kExeMGS3, kMGS2AndMGS3, "Skip Intro Logos"}},
         [] { return bSkipIntroLogos; }},
        // ScaleEffects
        {{{kExeMGS2, kMGS2, "Scale Effects"}}, [] { return bCustomResolution; }},
        // FixAspectAndFOV
        {{{kExeMGS2, kMGS2, "Aspect Ratio"}, {kExeMGS3, kMGAndMGS3, "Aspect Ratio"},
          {kExeMG, kMGAndMGS3, "Aspect Ratio"}},
         [] { return bAspectFix; }},
        {{{kExeMGS2, kMGS2, "FOV"}, {kExeMGS3, kMGS3, "FOV"}},
         [] { return bFOVFix && bNarrowAspect; }},
        // FixHUD: MG/MG2 gets its HUD width whenever the screen is not 16:9.
        {{{kExeMGS2, kMGS2, "HUD"}, {kExeMGS3, kMGS3, "HUD Width"}, {kExeMG, "MG1/MG2", "HUD Width"}},
         [] { return IsGame(kExeMG) ? fNewAspect != fNativeAspect : bHUDFix; }},
        {{{kExeMGS2, kMGS2, "Radar"}}, [] { return bHUDFix; }},
        {{{kExeMGS2, kMGS2, "Codec Portraits"}}, [] { return bHUDFix; }},
        {{{kExeMGS2, kMGS2, "Motion Blur"}}, [] { return bHUDFix && bWindowedMode; }},
        {{{kExeMGS2, kMGS2AndMGS3, "Letterboxing"}, {kExeMGS3, kMGS2AndMGS3, "Letterboxing"}},
         [] { return bHUDFix; }},
        // FixInputAndRendering
        {{{kExeMGS2, kAllGames, "Mouse Cursor"}, {kExeMGS3, kAllGames, "Mouse Cursor"},
          {kExeMG, kAllGames, "Mouse Cursor"}},
         [] { return bDisableCursor && bWindowedMode; }},
        {{{kExeMGS2, kAllGames, "Disable Background Input"},
          {kExeMGS3, kAllGames, "Disable Background Input"},
          {kExeMG, kAllGames, "Disable Background Input"}},
         [] { return bWindowedMode && bDisableBackgroundInput; }},
        {{{kExeMGS2, kMGS2AndMGS3, "Anisotropic Filtering"},
          {kExeMGS3, kMGS2AndMGS3, "Anisotropic Filtering"}},
         [] { return iAnisotropicFiltering > 0; }},
        {{{kExeMGS3, kMGS3, "Mouse Sensitivity"}}, [] { return bMouseSensitivity; }},
        {{{kExeMGS3, kMGAndMGS3, "Texture Buffer Size"}, {kExeMG, kMGAndMGS3, "Texture Buffer Size"}},
         [] { return iTextureBufferSizeMB > 16; }},
    };
    return steps;
}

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
    Row row{label, Result::NothingWritten, {}, {}};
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

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char part[4];
        std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
        text += part;
    }
    return text;
}

}  // namespace

const char* Text(Result result) {
    switch (result) {
        case Result::Applied: return "applied";
        case Result::NotFound: return "signature not found";
        case Result::UnexpectedCode: return "unexpected code";
        case Result::WriteRefused: return "write refused";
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
    searches_.push_back({label, site, rva});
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
    for (const Step& step : Steps()) {
        const Variant* variant = nullptr;
        for (const Variant& v : step.variants) {
            if (IsGame(v.exe)) variant = &v;
        }
        if (variant == nullptr) {
            const Variant& first = step.variants.front();
            rows.push_back({FixLabel(first.games, first.name), Result::NotForThisGame, {}, {}});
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
        if (!parts.empty()) {
            rows.push_back(Classify(label, parts));
        } else if (step.enabled()) {
            rows.push_back({label, Result::DidNotRun, {},
                            "its settings turn it on for this game, yet it logged nothing"});
        } else {
            rows.push_back({label, Result::OffBySettings, {}, {}});
        }
    }
    // Lines under a label that no step of the table has: shown all the same.
    for (std::size_t i = 0; i < recorder.Labels().size(); ++i) {
        if (!claimed[i]) rows.push_back(Classify(recorder.Labels()[i].label, {&recorder.Labels()[i]}));
    }
    return rows;
}

bool AnyStepEnabled() {
    return std::any_of(Steps().begin(), Steps().end(), [](const Step& s) { return s.enabled(); });
}

std::string Format(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
        char line[512];
        std::snprintf(line, sizeof line, "%-21s %s\n", Text(row.result), row.label.c_str());
        text += line;
        for (const Write& w : row.writes) {
            if (w.hookLength != 0) {
                std::snprintf(line, sizeof line, "    hook at 0x%x, %d bytes: ", w.rva, w.hookLength);
            } else {
                std::snprintf(line, sizeof line, "    write at 0x%x: ", w.rva);
            }
            text += line + Hex(w.before) + " -> " + Hex(w.after) + "\n";
        }
        if (!row.note.empty()) text += "    " + row.note + "\n";
    }
    return text;
}

}  // namespace report
