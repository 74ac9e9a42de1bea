#pragma once
// A small JSON writer for the checker's --json file: objects, arrays, strings, numbers, booleans
// and null, written in order with no whitespace beyond a newline at the end. Portable.

#include <cstdint>
#include <string>
#include <vector>

namespace json {

class Writer {
public:
    Writer& BeginObject();
    Writer& EndObject();
    Writer& BeginArray();
    Writer& EndArray();
    Writer& Key(const std::string& key);
    Writer& String(const std::string& value);  // bytes above 0x7F are read as Latin-1
    Writer& Number(std::int64_t value);
    Writer& Bool(bool value);
    Writer& Null();
    Writer& Strings(const std::vector<std::string>& values);

    const std::string& Text() const { return text_; }

private:
    void Separate();
    std::string text_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool afterKey_ = false;
};

}  // namespace json
