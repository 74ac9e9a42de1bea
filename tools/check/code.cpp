#include "code.h"

#include <map>

#include "patching/length.h"

namespace code {

// The first instruction start at or after `begin` (a block's, 64 or more) that most streams
// reach, decoded from each offset 16 to 64 bytes before it. `before` is where one of those
// streams began its instruction that reaches over `begin`, or `begin`.
std::size_t Reader::Boundary(std::size_t begin, std::size_t& before) const {
    before = begin;
    const std::size_t first = begin - 64;
    std::map<std::size_t, int> votes;
    std::map<std::size_t, std::size_t> straddling;  // a landing -> the start before it
    for (std::size_t s = first; s + 16 <= begin; ++s) {
        std::size_t at = s, last = s;
        while (at < begin && Decodable(at)) {
            last = at;
            at += static_cast<std::size_t>(InstructionLength(image_ + at));
        }
        if (at < begin) continue;
        ++votes[at];
        straddling.emplace(at, last);
    }
    std::size_t best = begin;
    int most = 0;
    for (const auto& [landing, count] : votes) {
        if (count > most) best = landing, most = count;  // ties: the earliest landing
    }
    if (most > 0 && best > begin) before = straddling[best];
    return most > 0 ? best : begin;
}

// The block from `begin`: the starts and relative operands of the stream from its boundary,
// and those of the instruction that reaches into it from before.
Reader::Block Reader::Read(std::size_t begin) const {
    Block block;
    std::size_t before = begin;
    std::size_t at = begin == 0 ? 0 : Boundary(begin, before);
    const auto mark = [&](std::size_t start) {
        const RelativeOperand relative = RelativeOperandOf(image_ + start);
        for (int i = 0; i < relative.size; ++i) {
            const std::size_t byte = start + static_cast<std::size_t>(relative.offset + i);
            if (byte >= begin && byte < begin + kBlock) block.relinks |= std::uint64_t{1} << (byte - begin);
        }
    };
    if (before < begin && Decodable(before)) mark(before);
    while (at < begin + kBlock && Decodable(at)) {
        if (at >= begin) block.starts |= std::uint64_t{1} << (at - begin);
        mark(at);
        at += static_cast<std::size_t>(InstructionLength(image_ + at));
    }
    return block;
}

const Reader::Block& Reader::BlockOf(std::size_t at) const {
    const std::size_t begin = at / kBlock * kBlock;
    auto found = blocks_.find(begin);
    if (found == blocks_.end()) found = blocks_.emplace(begin, Read(begin)).first;
    return found->second;
}

bool Reader::StartsInstruction(std::size_t at) const {
    return (BlockOf(at).starts >> (at % kBlock)) & 1;
}

bool Reader::Relinks(std::size_t at) const {
    return (BlockOf(at).relinks >> (at % kBlock)) & 1;
}

std::size_t Reader::InstructionAt(std::size_t at) const {
    for (std::size_t back = 0; back < 15 && back <= at; ++back) {
        if (StartsInstruction(at - back)) return at - back;
    }
    return at;
}

bool Reader::Lands(std::size_t from, std::size_t at) const {
    while (from < at && Decodable(from)) from += static_cast<std::size_t>(InstructionLength(image_ + from));
    return from == at;
}

std::vector<std::size_t> Reader::Starts(std::size_t from, std::size_t to) const {
    std::vector<std::size_t> starts;
    for (std::size_t at = from; at < to; ++at) {
        if (StartsInstruction(at)) starts.push_back(at);
    }
    return starts;
}

}  // namespace code
