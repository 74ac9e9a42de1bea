/*
 * Settles, for each named site whose signature search failed, whether the signature file gets a
 * new signature or a comment with the reason. Choose walks the rows in order and tries the near
 * places of a failed search from the first on; Refusal puts each through WhyNotAdopted and then
 * OnlyAt, and hands back the text to write. The set of names lasts over all the rows, so a site
 * that several steps search for is settled once.
 */
#include "signature_writer.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "code.h"
#include "diagnose.h"
#include "diagnosis.h"
#include "patching/scanner.h"

namespace signatures {

namespace {

// The longest text is 0x and eight digits, 11 characters with the closing null, so 16 are enough.
std::string Address(std::uint32_t rva) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", rva);
    return text;
}

// A search that failed with its signature: not found, or found where the fix refused the site.
bool Failed(const report::Search& search) { return !search.rva || search.refusedAt; }

// Why the place's proposal cannot go in as it stands, or empty; proposal is then the text to use.
std::string Refusal(const report::Search& search, const report::NearPlace& place, const std::vector<std::uint8_t>& image,
                    const code::Reader& code, std::string& proposal) {
    // A refusal here returns before proposal is set, so the caller may use proposal only when the
    // returned reason is empty.
    if (std::string why = WhyNotAdopted(search, place); !why.empty()) return why;
    const std::vector<std::size_t> places(place.proposedFor.begin(), place.proposedFor.end());
    // The text may come back longer than place.proposed, so the entry has to take this result and
    // not the field of the place.
    proposal = diagnose::OnlyAt(image.data(), image.size(), place.proposed, places, &code);
    if (proposal.empty()) return "its proposal also matches elsewhere, however far it is lengthened";
    return {};
}

}  // namespace

Chosen Choose(const std::vector<report::Row>& rows, const std::vector<std::uint8_t>& image) {
    Chosen chosen;
    const code::Reader code(image.data(), image.size());
    std::set<std::string> named;
    for (const report::Row& row : rows) {
        for (const report::Search& search : row.searches) {
            if (!Failed(search)) continue;
            const std::string site = FirstSearchName(search.site);
            // A name is marked as used before its outcome is known: the first failed search of a
            // site decides, even if it yields only a comment, and later ones are passed over. A
            // search without a name has nothing to file an entry under.
            if (site.empty() || !named.insert(site).second) continue;
            if (search.nearest.empty()) {
                chosen.comments.push_back(site + ": not here: " +
                                          (search.nothingNear.empty() ? std::string("no place near") : search.nothingNear));
                continue;
            }
            std::string first;
            bool taken = false;
            for (const report::NearPlace& place : search.nearest) {
                std::string proposal;
                const std::string why = Refusal(search, place, image, code, proposal);
                if (why.empty()) {
                    chosen.entries.push_back({site, proposal});
                    taken = true;
                    break;
                }
                // Kept for the first place only, which is why the text can say "nearest 1". If
                // places 1 and 2 are both refused, the comment gives the reason of place 1.
                if (first.empty()) first = "nearest 1 at " + Address(place.rva) + ": " + why;
            }
            if (!taken) chosen.comments.push_back(site + ": not here: " + first);
        }
    }
    return chosen;
}

}  // namespace signatures
