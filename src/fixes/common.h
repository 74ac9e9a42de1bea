#pragma once
// What every fix group repeats: find a signature, write bytes, place a detour, each with the
// fix's own log line on failure. Every line starts with the fix's label "<games>: <fix name>".
// Lines carry the file and line of the fix that called the helper.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "patching/detour.h"

// Games prefixes: the games a fix serves, not the one running.
inline constexpr const char* kAllGames = "MG/MG2 | MGS 2 | MGS 3";
inline constexpr const char* kMGAndMGS3 = "MG/MG2 | MGS 3";
inline constexpr const char* kMGS2AndMGS3 = "MGS 2 | MGS 3";
inline constexpr const char* kMGS2 = "MGS 2";
inline constexpr const char* kMGS3 = "MGS 3";

// An address as the log's 0x%llx prints it.
inline unsigned long long AddressOf(const void* p) {
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p));
}

// --- observing the helpers -------------------------------------------------------------------
// The offline checker shows what each fix step did: every line a fix logs, and the bytes before
// and after each write the helpers make. The game sets no observer; the helpers then do exactly
// what they say below and nothing more.
struct Site;

// Why a step did not do what it set out to, as the helper that logs it knows it.
enum class Outcome {
    NotFound,              // a signature was not found
    RefusedByLayout,       // the code found is not laid out as the byte patch states
    RefusedByCoveredCode,  // the code a detour would cover is not what its cave was written for
    OutOfReach,            // a jump the fix would write cannot reach its target from there
    WriteFailed,           // the protection change was refused; nothing was written
    Declined,              // a setting would break the game there, so the fix wrote nothing
    HeldByOtherMod,        // the code there already jumps out of the game: another mod hooked it
    PastImageEnd,          // the site would lie past the end of the game image
};

class FixObserver {
public:
    virtual ~FixObserver() = default;
    // A signature search: the site it looks for, and where it matched (null: nowhere).
    // The site as searched: with the signature of the build's signature file, where it gave one.
    virtual void Searched(const std::string& label, const Site& site, const std::uint8_t* match) = 0;
    // Right before Searched: the site's signature comes from the build's signature file.
    virtual void SignatureFrom(const std::string& /*label*/, const std::string& /*file*/) {}
    virtual void Logged(const std::string& label, const std::string& event) = 0;
    // Right after the line that says so: what went wrong, and where (null: no one place).
    virtual void Failed(const std::string& /*label*/, Outcome /*outcome*/, const void* /*address*/,
                        const std::string& /*event*/) {}
    // A write that happened; hookLength is the detour's length, 0 for other writes.
    virtual void Wrote(const std::string& label, const std::uint8_t* address,
                       const std::vector<std::uint8_t>& before,
                       const std::vector<std::uint8_t>& after, int hookLength) = 0;
};
extern FixObserver* Observer;

// A code cave's address, where a detour's jump goes.
inline const void* Cave(void (*cave)()) { return reinterpret_cast<const void*>(cave); }

// "<games>: <fix name>"
std::string FixLabel(const char* games, const std::string& fixName);

// Logs "<label>: <event>" at information level.
void FixLog(const std::string& label, const std::string& event,
            std::source_location where = std::source_location::current());

// Logs "<label>: <event>", a line that says the step failed, and hands the observer what
// happened and where.
void FixFailure(const std::string& label, Outcome outcome, const void* address, const std::string& event,
                std::source_location where = std::source_location::current());

// What a refused site would have received.
enum class Change { Patch, Hook };

// Logs "<label>: Unexpected code at 0x%llx, not patched." (or "not hooked.") for the site at
// address, refused for outcome; for a site at or past the image's end, "<label>: the site at
// 0x%llx lies past the end of the game image, not patched." (or "not hooked."), PastImageEnd.
void RefuseSite(const std::string& label, Outcome outcome, const void* address, Change change,
                std::source_location where = std::source_location::current());


// Another mod that hooks game code writes a jump over its first bytes. When the code at address
// begins with a jump (jmp rel32, jmp through a pointer, mov rax + jmp rax, push + ret) whose
// target lies outside the game image, logs "<label>: the code at 0x%llx already jumps into
// '<module file>' (another mod changed it), not patched." (or "not hooked.", or "already jumps to
// 0x%llx outside the game (another program changed it)" where no module holds the target), hands
// the observer HeldByOtherMod and returns true: the site is the other mod's, nothing is written.
bool RefuseIfHeld(const std::string& label, const void* address, Change change,
                  std::source_location where = std::source_location::current());

// For a signature that was not found: the place in the image's code where it would match but for
// its first bytes, which a jump out of the game now covers (as above, only as many bytes as that
// jump has, and at least two fixed bytes of the signature behind it), or null. A jump of up to 5
// bytes goes first, then one of up to 14. Looks only where a jump form begins: the places the
// start's index gathered in its pass, or, without an index, found here.
std::uint8_t* HeldPlaceOf(const Site& site);

// For a signature that was not found: if HeldPlaceOf finds its place, refuses it as above (a hook
// when the site's check at the match is a detour's, a patch otherwise) and returns true.
bool RefuseIfSignatureHeld(const std::string& label, const Site& site,
                           std::source_location where = std::source_location::current());

// The protected writes; on refusal log "<label>: Could not write at 0x%llx." and return false.
bool WriteBytes(const std::string& label, void* address, const void* bytes, std::size_t count,
                std::source_location where = std::source_location::current());
bool WriteValue(const std::string& label, void* address, std::uint32_t value,
                std::source_location where = std::source_location::current());

// --- byte patches ---------------------------------------------------------------------------
// A signature's wildcards may let it match where its fields are not the instructions the fix
// means. Before a byte patch writes, the code from the match is decoded: it must be whole
// instructions of the stated lengths, in order, and meet the stated byte conditions.

struct ByteCondition {
    int offset;  // from the match
    std::uint8_t low, high;  // the byte there lies in low ... high
};

struct CodeLayout {
    std::vector<int> lengths;                // instruction lengths from the match, in order
    std::vector<ByteCondition> conditions{};
};

// --- sites ----------------------------------------------------------------------------------
// What a fix searches for: its signature, and what it then expects at the code it found,
// relative to the match. The fix checks the same at run time (CheckLayout, the detour's site
// check); as data it also lets the checker hold another place of a game build against it.

struct SiteCheck {
    int offset;                     // from the match: where the fix checks and writes
    CodeLayout layout{};            // a byte patch's instructions there, or ...
    const char* covered = nullptr;  // ... the code a detour there covers ("<*>": one whole
                                    // instruction that the fix measures with the decoder)
    int hookLength = 0;             // that detour's fixed length; 0: HookLength measures it
    void (*cave)() = nullptr;                // the detour's cave ...
    std::uintptr_t* returnTo = nullptr;      // ... and its return variable (null: the cave returns)
    const char* part = nullptr;     // what follows the step's label in the lines of this check's
                                    // write (" Width", " Y"); null: the search's own label
};

struct Site {
    const char* signature;
    std::vector<SiteCheck> checks;
    // Searched again after earlier writes of its own step, which take the first match each
    // time: more than one place is then the game's code, not a doubt.
    bool everyPlace = false;
    // How many places of the game the fix takes with this signature, one search each.
    int places = 1;
};

// PatternScan over the game image; on a miss logs "<label>: Pattern scan failed." and returns null.
std::uint8_t* FindSignature(const std::string& label, const Site& site,
                            std::source_location where = std::source_location::current());
// PatternScan over the game image, for a step that words its miss itself.
// A search of a site that the build's signature file gives logs that line where the caller stands.
std::uint8_t* SearchSite(const std::string& label, const Site& site,
                         std::source_location where = std::source_location::current());
// A signature not found: "<label>: <event>", or the other mod's line where its jump now covers
// the signature's first bytes (RefuseIfSignatureHeld).
void ReportMiss(const std::string& label, const Site& site, const std::string& event,
                std::source_location where = std::source_location::current());

// The end of the readable part of the game image that holds address (address itself where none
// does), and whether count bytes from address lie in it. Every read a fix makes of the game's code
// or data stays there: a site near the image's end, or next to a page without access, is refused
// like any other site that is not what the fix expects.
const std::uint8_t* ReadableEnd(const void* address);
bool InImage(const void* address, std::size_t count);

// The first way the code at match is not laid out as stated (an instruction of another length,
// a byte condition that fails, or either past end), or nothing where it is. Reads nothing at or
// past end.
std::optional<Mismatch> LayoutMismatch(const std::uint8_t* match, const CodeLayout& layout, const std::uint8_t* end);

// At the point where a patch would log its address: true if the code at match has the layout;
// otherwise logs "<label>: Unexpected code at 0x%llx, not patched." with address.
bool CheckLayout(const std::string& label, const std::uint8_t* match, const CodeLayout& layout,
                 const void* address, std::source_location where = std::source_location::current());

// A byte patch as data: where it is found, what is there, where and what it writes.
struct BytePatch {
    const char* signature;
    CodeLayout layout;                // checked at the match
    int offset;                       // writes at match + offset, the address its line names
    std::vector<std::uint8_t> bytes;  // written as a run with WriteProtected...
    bool asValue = false;             // ...or, exactly 4 bytes, as one value (WriteProtectedValue)
    const char* confirmation = "Patched instruction.";
    bool everyPlace = false;          // as Site::everyPlace
    int places = 1;                   // as Site::places

    Site AsSite() const { return {signature, {{0, layout}}, everyPlace, places}; }
};

// Searches (logging "Pattern scan failed." on a miss); if found and writeWhenFound, checks the
// layout, logs "Address is 0x%llx", writes and logs the confirmation. Returns whether it wrote.
bool ApplyBytePatch(const std::string& label, const BytePatch& patch, bool writeWhenFound = true,
                    std::source_location where = std::source_location::current());

// --- detours ---------------------------------------------------------------------------------

// Places the detour of check at match + check.offset, over check.hookLength bytes or, where that
// is 0, as many as HookLength measures, and logs "Hook length is %d bytes" and "Hook address is
// 0x%llx"; or logs why not ("Unexpected code at 0x%llx, not hooked." when the site does not hold
// check.covered, the instructions its cave was written for; "Could not write at 0x%llx.").
bool PlaceDetour(const std::string& label, std::uint8_t* match, const SiteCheck& check,
                 std::source_location where = std::source_location::current());
