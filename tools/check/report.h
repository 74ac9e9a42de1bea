#pragma once
// The checker's report: one row per fix step with its result, and for each write the address
// relative to the image base and the bytes before and after. The rows of steps that ran come from
// what the fix helpers did (FixObserver); a step that logged nothing is either off by its
// settings or not for this game, which the table of steps tells.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixes/common.h"

namespace report {

enum class Result {
    Applied,
    NotFound,        // a signature of the step was not found
    UnexpectedCode,  // the code at a site is not the code the step was written for
    WriteRefused,    // the protection change was refused
    NothingWritten,  // it ran, found its code and changed nothing
    DidNotRun,       // its settings enable it for this game, yet it logged nothing
    OffBySettings,
    NotForThisGame,
};

const char* Text(Result result);
// A step that its settings enable (or that ran) and that would not change the game.
bool IsFailure(Result result);

struct Write {
    std::uint32_t rva;
    std::vector<std::uint8_t> before, after;
    int hookLength;  // a detour's length; 0 for other writes
};

struct Row {
    std::string label;  // the step's label for this game, as its log lines begin
    Result result;
    std::vector<Write> writes;
    std::string note;   // the line that tells why, for a step that did not apply
};

// Collects what the helpers do while it is the Observer.
class Recorder final : public FixObserver {
public:
    void Searched(const std::string& label, const Site& site, const std::uint8_t* match) override;
    void Logged(const std::string& label, const std::string& event) override;
    void Wrote(const std::string& label, const std::uint8_t* address,
               const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
               int hookLength) override;

    struct Label {
        std::string label;
        std::vector<std::string> events;
        std::vector<Write> writes;
    };
    struct Search {
        std::string label;
        Site site;
        std::optional<std::uint32_t> rva;  // where it matched
    };
    // In the order the labels first appeared.
    const std::vector<Label>& Labels() const { return labels_; }
    // Every search, in the order made.
    const std::vector<Search>& Searches() const { return searches_; }

    std::uintptr_t imageBase = 0;

private:
    Label& Of(const std::string& label);
    std::vector<Label> labels_;
    std::vector<Search> searches_;
};

// The rows for the game ExeName names, with the settings as ReadConfig left them.
std::vector<Row> BuildRows(const Recorder& recorder);

// Whether the settings enable any step for some game.
bool AnyStepEnabled();

// The rows as the checker prints them.
std::string Format(const std::vector<Row>& rows);

}  // namespace report
