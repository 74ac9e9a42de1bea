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

Writer& Writer::String(const std::string& value) {
    Separate();
    text_ += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': text_ += "\\\""; break;
            case '\\': text_ += "\\\\"; break;
            case '\n': text_ += "\\n"; break;
            case '\r': text_ += "\\r"; break;
            case '\t': text_ += "\\t"; break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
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
