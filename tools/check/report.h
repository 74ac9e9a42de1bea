#pragma once
// The checker's report: one row per fix step with its result, the INI sections that control it
// and why it is off (or on), and for each write the address relative to the image base and the
// bytes before and after. The rows of steps that ran come from what the fix helpers did and
// handed on (FixObserver); whether a step is on, and why not, comes from the step's own
// declaration in its fix group (FixStep), the same one the fix code obeys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixes/common.h"
#include "json.h"

namespace report {

enum class Result {
    Applied,
    NotFound,        // a signature of the step was not found
    UnexpectedCode,  // the code at a site is not the code the step was written for
    WriteRefused,    // the protection change was refused
    PastImageEnd,    // a site of the step would lie past the end of the game image
    Refused,         // the fix declined to write: a setting would break the game there
    NothingWritten,  // it ran, found its code and changed nothing
    DidNotRun,       // its settings enable it for this game, yet it logged nothing
    OffBySettings,
    NotForThisGame,
};

const char* Text(Result result);
// A step that its settings turn on and that would not change the game as they ask.
inline bool IsFailure(Result result) {
    return result != Result::Applied && result != Result::OffBySettings && result != Result::NotForThisGame;
}

struct Write {
    std::uint32_t rva;
    std::vector<std::uint8_t> before, after;
    int hookLength;  // a detour's length; 0 for other writes
};

// A write's bytes after it as the game would get them: a hook's cave address, which lies in the
// DLL and not in the checker, as "??".
std::string After(const Write& write);

// One check of a site held against a place of the image (the diagnosis of moved code).
struct CheckAtPlace {
    std::uint32_t rva;                 // where the check looks
    std::vector<int> found, expected;  // instruction lengths the decoder reads there, and the fix's
    bool accepted;                     // whether the fix's check would take the place
    std::string refusal{};             // why it would not: the covered byte, length or condition
    std::optional<std::uint32_t> inside{};  // the instruction that rva lies inside, if it starts none
};

// A place near a signature: what differs, and how the fix would take it.
struct NearPlace {
    std::uint32_t rva;
    std::uint32_t length;                  // the bytes it covers
    std::vector<std::string> differences;  // each in words: "+7: C2 expected, C3 found"
    std::vector<CheckAtPlace> checks;
    std::string proposed;                  // a corrected signature that matches here first
    std::vector<std::uint32_t> proposedFor{};  // the places it serves, in the order the fix takes them
    std::optional<std::uint32_t> inside{};     // the instruction the place begins inside, if it starts none
    std::uint32_t bytesAt = 0;                 // the image from 16 bytes before the place to the
    std::vector<std::uint8_t> bytes{};         // end of the instruction that holds its last byte
    std::vector<std::uint32_t> starts{};       // the instructions that begin in those bytes
};

// One signature search of a step.
struct Search {
    std::string label;   // the label of the lines it belongs to
    Site site;
    std::optional<std::uint32_t> rva{};     // where the fix found it
    std::optional<std::uint32_t> refusedAt{};  // the site there that the fix refused
    // A search of the step that the game does not reach, because one before it failed: the
    // checker makes it from the step's declaration (FixStep::searchedInTurn), where it would find
    // the site (rva) and whether its check would refuse it there (refusedAt).
    bool unreached = false;
    // Filled by the diagnosis: every place its signature matches in the file, for a search that
    // takes its first match only (places) and for one of a signature the fix takes at several
    // places (shared); and the places nearest to it, for a miss or a refusal.
    std::vector<std::uint32_t> places{};
    std::vector<std::uint32_t> shared{};
    std::vector<NearPlace> nearest{};
    std::size_t tied = 0;       // places as near as the last one listed that it has no room for
    std::string nothingNear{};  // the line that says no place is near
    std::string signatureFile{};  // the build's signature file that gave site.signature, or empty
};

struct Row {
    std::string label{};                  // the step's label for this game, as its log lines begin
    std::vector<std::string> sections{};  // the INI sections that control it
    Result result = Result::NothingWritten;
    std::string why{};                    // "off: ..." or "on: ...": what the settings do to it
    std::vector<Write> writes{};
    std::string note{};                   // the line that tells why it did not apply
    std::vector<Search> searches{};
};

// Collects what the helpers do while it is the Observer.
class Recorder final : public FixObserver {
public:
    void Searched(const std::string& label, const Site& site, const std::uint8_t* match) override;
    void SignatureFrom(const std::string& label, const std::string& file) override;
    void Logged(const std::string& label, const std::string& event) override;
    void Failed(const std::string& label, Outcome outcome, const void* address,
                const std::string& event) override;
    void Wrote(const std::string& label, const std::uint8_t* address,
               const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
               int hookLength) override;

    // What a helper handed on about a failure: what happened, where, and the line it logged.
    struct Failure {
        Outcome outcome;
        std::optional<std::uint32_t> rva;
        std::string event;
    };
    struct Label {
        std::string label;
        std::vector<std::string> events{};
        std::vector<Write> writes{};
        std::vector<Failure> failures{};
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
    std::string signatureFile_;  // for the search that follows
};

// The rows for the game ExeName names, with the settings as ReadConfig left them. Their notes,
// the log lines they quote, name addresses of the image relative to its base, as every address
// of a row does.
std::vector<Row> BuildRows(const Recorder& recorder);

// The text with each address written as 0x... that lies within 4 GiB above base written
// relative to base.
std::string RelativeAddresses(const std::string& text, std::uintptr_t base);

// Bytes as the report shows them: "8B 45 10".
std::string Hex(const std::vector<std::uint8_t>& bytes);

// The rows as the checker prints them.
std::string Format(const std::vector<Row>& rows);

// The rows as the --json file's "steps" array (README.md's JSON table).
void WriteJson(json::Writer& w, const std::vector<Row>& rows);

}  // namespace report
