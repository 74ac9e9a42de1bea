#include "json.h"

#include <cstdio>

namespace json {

void Writer::Separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) text_ += ',';
        first_.back() = false;
    }
}

Writer& Writer::BeginObject() {
    Separate();
    text_ += '{';
    first_.push_back(true);
    return *this;
}

Writer& Writer::EndObject() {
    text_ += '}';
    first_.pop_back();
    return *this;
}

Writer& Writer::BeginArray() {
    Separate();
    text_ += '[';
    first_.push_back(true);
    return *this;
}

Writer& Writer::EndArray() {
    text_ += ']';
    first_.pop_back();
    return *this;
}

Writer& Writer::Key(const std::string& key) {
    String(key);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 if none begins there.
std::size_t Utf8Sequence(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    if (length == 0 || i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

// Text the checker made is UTF-8 and stays so. Other bytes (the game's log keeps its path as one
// byte per UTF-16 unit) are each the character of that code, escaped: the JSON is always valid.
Writer& Writer::String(const std::string& value) {
    Separate();
    text_ += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': text_ += "\\\""; break;
            case '\\': text_ += "\\\\"; break;
            case '\n': text_ += "\\n"; break;
            case '\r': text_ += "\\r"; break;
            case '\t': text_ += "\\t"; break;
            default:
                if (const std::size_t n = byte >= 0x80 ? Utf8Sequence(value, i) : 0; n > 0) {
                    text_.append(value, i, n);
                    i += n - 1;
                } else if (byte < 0x20 || byte >= 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    text_ += escape;
                } else {
                    text_ += c;
                }
        }
    }
    text_ += '"';
    return *this;
}

Writer& Writer::Number(std::int64_t value) {
    Separate();
    text_ += std::to_string(value);
    return *this;
}

Writer& Writer::Bool(bool value) {
    Separate();
    text_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::Null() {
    Separate();
    text_ += "null";
    return *this;
}

Writer& Writer::Strings(const std::vector<std::string>& values) {
    BeginArray();
    for (const std::string& v : values) String(v);
    return EndArray();
}

}  // namespace json
