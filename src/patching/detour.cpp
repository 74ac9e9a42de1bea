#include "patching/detour.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "patching/image.h"
#include "patching/length.h"
#include "patching/memory.h"

namespace {

constexpr std::uint8_t kNop = 0x90;

// The jump in three stores of 8, 4 and 2 bytes, each one instruction. The first holds the whole
// jmp instruction (FF 25 and its rip offset, bytes 0 to 5) and the address's first two bytes: a
// thread that runs into the hook meanwhile meets either the game's bytes there or the whole jmp,
// never FF 25 with some of the old bytes as its offset, as it could if the jump were copied byte
// by byte or the jmp split between two stores. The rest of the address follows.
void StoreJump(std::uint8_t* hook, const AbsoluteJump& jump) {
    StoreWhole(hook + 0, ImageValue<std::uint64_t>(&jump, 0));
    StoreWhole(hook + 8, ImageValue<std::uint32_t>(&jump, 8));
    StoreWhole(hook + 12, ImageValue<std::uint16_t>(&jump, 12));
}

}  // namespace

std::vector<CoveredToken> ReadCovered(const char* coveredCode) {
    std::vector<CoveredToken> tokens;
    std::istringstream text(coveredCode);
    std::string token;
    while (text >> token) {
        if (token == "<*>") {
            tokens.push_back({CoveredToken::Kind::Measured});
        } else if (token.front() == '<' && token.back() == '>') {
            tokens.push_back({CoveredToken::Kind::Length, std::atoi(token.c_str() + 1)});
        } else if (token == "??" || token == "?") {
            tokens.push_back({CoveredToken::Kind::Any});
        } else {
            tokens.push_back({CoveredToken::Kind::Byte, static_cast<int>(std::strtoul(token.c_str(), nullptr, 16))});
        }
    }
    return tokens;
}

std::optional<Mismatch> CodeMismatch(const std::uint8_t* code, int count, const char* coveredCode) {
    using Kind = CoveredToken::Kind;
    int at = 0;
    for (const CoveredToken& token : ReadCovered(coveredCode)) {
        if (at >= count) return Mismatch{.kind = Mismatch::Kind::CodePastHook, .expected = count};
        if (token.kind == Kind::Length || token.kind == Kind::Measured) {
            const int length = InstructionLengthWithin(code + at, code + count);
            if (length == 0) return Mismatch{.kind = Mismatch::Kind::InstructionPastHook, .offset = at, .expected = count};
            if (token.kind == Kind::Length && token.value != length) {
                return Mismatch{.kind = Mismatch::Kind::Length, .offset = at, .expected = token.value, .found = length};
            }
            at += length;
        } else {
            if (token.kind == Kind::Byte && code[at] != token.value) {
                return Mismatch{.kind = Mismatch::Kind::Byte, .offset = at, .expected = token.value, .found = code[at]};
            }
            ++at;
        }
    }
    if (at != count) return Mismatch{.kind = Mismatch::Kind::CodeShort, .expected = count, .found = at};
    return std::nullopt;
}

std::optional<Mismatch> SiteMismatch(const std::uint8_t* hook, int hookLength, const char* coveredCode) {
    if (hookLength < kJumpLength) {
        return Mismatch{.kind = Mismatch::Kind::HookShort, .expected = kJumpLength, .found = hookLength};
    }
    return CodeMismatch(hook, hookLength, coveredCode);
}

std::vector<int> CoveredLengths(const char* coveredCode, const std::uint8_t* hook, const std::uint8_t* end) {
    std::vector<int> lengths;
    std::vector<std::uint8_t> run;
    int at = 0;
    // A run of bytes, decoded with room behind it for the decoder.
    auto flush = [&] {
        run.resize(run.size() + 16, kNop);
        for (std::size_t i = 0; i + 16 < run.size();) {
            const int n = InstructionLength(run.data() + i);
            lengths.push_back(n);
            i += static_cast<std::size_t>(n);
            at += n;
        }
        run.clear();
    };
    for (const CoveredToken& token : ReadCovered(coveredCode)) {
        if (token.kind == CoveredToken::Kind::Byte || token.kind == CoveredToken::Kind::Any) {
            run.push_back(static_cast<std::uint8_t>(token.value));
            continue;
        }
        if (!run.empty()) flush();
        const int n = token.kind == CoveredToken::Kind::Length ? token.value : InstructionLengthWithin(hook + at, end);
        lengths.push_back(n);
        at += n;
    }
    if (!run.empty()) flush();
    return lengths;
}

int HookLength(const std::uint8_t* address, const std::uint8_t* end) {
    int length = 0;
    while (length < kJumpLength) {
        const int next = InstructionLengthWithin(address + length, end);
        if (next == 0) return 0;
        length += next;
    }
    return length;
}

DetourResult InstallDetour(std::uint8_t* hook, const void* cave, int hookLength,
                           std::uintptr_t* returnVariable, const char* coveredCode) {
    if (SiteMismatch(hook, hookLength, coveredCode)) {
        return DetourResult::UnexpectedCode;
    }
    // Set before the jump is written: a thread may take the jump as soon as it is there.
    if (returnVariable != nullptr) {
        *returnVariable = reinterpret_cast<std::uintptr_t>(hook) + hookLength;
    }
    const AbsoluteJump jump{0xFF, 0x25, 0, reinterpret_cast<std::uintptr_t>(cave)};
    const bool written = WriteProtectedWith(hook, static_cast<std::size_t>(hookLength), [&] {
        StoreJump(hook, jump);
        std::memset(hook + kJumpLength, kNop, hookLength - kJumpLength);
    });
    return written ? DetourResult::Installed : DetourResult::WriteFailed;
}
