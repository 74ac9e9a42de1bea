// The report's rows as JSON, beside their text form (report.cpp).
#include "report.h"

#include <cstdint>
#include <vector>

#include "json.h"

namespace report {

namespace {

// The caller has already written the key. An empty vector comes out as an empty array and not as
// null, so a reader can loop over it without a test.
void WriteNumbers(json::Writer& w, const std::vector<std::uint32_t>& values) {
    w.BeginArray();
    for (const std::uint32_t v : values) w.Number(v);
    w.EndArray();
}

// Writes the same keys for each place, whatever it holds: an absent optional becomes null, and an
// empty text or list stays as an empty value.
void WriteNearPlace(json::Writer& w, const NearPlace& place) {
    w.BeginObject().Key("rva").Number(place.rva).Key("length").Number(place.length);
    w.Key("inside");
    // The key is written first because both arms only supply its value. The test is on the
    // optional and not on the number, so an address of 0 would still be written as 0.
    place.inside ? w.Number(*place.inside) : w.Null();
    w.Key("differences").Strings(place.differences);
    w.Key("checks").BeginArray();
    for (const CheckAtPlace& check : place.checks) {
        w.BeginObject().Key("rva").Number(check.rva).Key("inside");
        check.inside ? w.Number(*check.inside) : w.Null();
        // "lengths" are those decoded at the place and "expected" those of the fix; the two arrays
        // may differ in size, so neither gives the length of the other.
        w.Key("lengths").BeginArray();
        for (const int n : check.found) w.Number(n);
        w.EndArray().Key("expected").BeginArray();
        for (const int n : check.expected) w.Number(n);
        w.EndArray().Key("accepted").Bool(check.accepted).Key("refusal").String(check.refusal).EndObject();
    }
    w.EndArray();
    w.Key("proposed").String(place.proposed).Key("proposedFor");
    WriteNumbers(w, place.proposedFor);
    w.Key("bytesAt").Number(place.bytesAt).Key("bytes").String(Hex(place.bytes)).Key("starts");
    WriteNumbers(w, place.starts);
    w.EndObject();
}

// "reached" is the opposite of the field it comes from. Where it is false, "found" and "refusedAt"
// tell what the checker worked out for a search that the game never gets to.
void WriteSearch(json::Writer& w, const Search& search) {
    w.BeginObject().Key("label").String(search.label).Key("signature").String(search.site.signature);
    w.Key("found");
    search.rva ? w.Number(*search.rva) : w.Null();
    w.Key("refusedAt");
    search.refusedAt ? w.Number(*search.refusedAt) : w.Null();
    w.Key("reached").Bool(!search.unreached);
    w.Key("firstMatchOnly").Bool(!search.site.everyPlace).Key("places").Number(search.site.places);
    w.Key("matches");
    // The site's kind decides which list is meant, and "firstMatchOnly" tells the reader which it
    // was. "places" above is the site's own number and not the length of this array.
    WriteNumbers(w, search.site.everyPlace ? search.shared : search.places);
    w.Key("nothingNear").String(search.nothingNear).Key("moreAsNear").Number(search.tied);
    w.Key("signatureFile");
    search.signatureFile.empty() ? w.Null() : w.String(search.signatureFile);
    w.Key("nearest").BeginArray();
    for (const NearPlace& place : search.nearest) WriteNearPlace(w, place);
    w.EndArray().EndObject();
}

}  // namespace

void WriteJson(json::Writer& w, const std::vector<Row>& rows) {
    w.BeginArray();
    for (const Row& row : rows) {
        w.BeginObject();
        w.Key("label").String(row.label).Key("result").String(Text(row.result));
        // Written out so that a reader need not repeat the rule of IsFailure: DidNotRun gives
        // true, for example, while OffBySettings gives false.
        w.Key("failure").Bool(IsFailure(row.result));
        w.Key("sections").Strings(row.sections).Key("why").String(row.why).Key("note").String(row.note);
        w.Key("writes").BeginArray();
        for (const Write& write : row.writes) {
            w.BeginObject().Key("rva").Number(write.rva).Key("hookLength").Number(write.hookLength);
            w.Key("before").String(Hex(write.before)).Key("after").String(After(write)).EndObject();
        }
        w.EndArray();
        w.Key("searches").BeginArray();
        for (const Search& search : row.searches) WriteSearch(w, search);
        w.EndArray().EndObject();
    }
    w.EndArray();
}

}  // namespace report
