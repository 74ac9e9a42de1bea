#pragma once
// A small INI reader: sections of key/value texts parsed from a stream, and typed look-ups.
// Texts are bytes; nothing is decoded. Only lines whose first non-blank character is ';' are
// comments.

#include <istream>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace inipp {

// The syntax characters. The parser asks these predicates for every syntax decision.
class Format {
public:
    Format();
    virtual ~Format() = default;
    virtual bool StartsSection(char c) const;
    virtual bool EndsSection(char c) const;
    virtual bool IsAssignment(char c) const;
    virtual bool StartsComment(char c) const;

    const char charSectionStart, charSectionEnd, charAssign, charComment;
    const char charInterpol, charInterpolStart, charInterpolSep, charInterpolEnd;
};

using Section = std::map<std::string, std::string>;

class IniDocument {
public:
    IniDocument();
    std::map<std::string, Section> sections;
    std::list<std::string> errors;  // every line the parser did not use, trimmed
    std::shared_ptr<Format> format;

    // The section of exactly this name; an empty one is added if there is none.
    Section& operator[](const std::string& name) { return sections[name]; }
};

// Adds what the stream holds to the document; rejected lines go to errors.
void ParseStream(IniDocument& document, std::istream& input);

// True, and the destination written, only if the key is present and its whole value converts.
bool ReadValue(const Section& section, const std::string& key, bool& destination);
bool ReadValue(const Section& section, const std::string& key, int& destination);
bool ReadValue(const Section& section, const std::string& key, float& destination);

}  // namespace inipp
