#pragma once
// The log: "Vellorin.log" in the game's current directory, plus standard error.
// LOG_INFO / LOG_ERROR take printf-style formats and record the caller's file and line.

#include <string>
#include <vector>

#include <fmt/printf.h>

// The log's first line of the start, with the build's version for %s: the offline checker reads
// it back to tell which build wrote a log.
inline constexpr const char* kBanner = "Vellorin v%s loaded";

// Opens the log file (emptied), names the calling thread "Main" and writes the banner.
void SetupLogging();

// Set before SetupLogging by the offline checker: the same lines go to standard output only, and
// no log file is opened. False in the game.
extern bool bLogToStandardOutput;

namespace vlog {

// With bLogToStandardOutput, also gets each line as printed (the checker's report file).
extern void (*LogCopy)(const std::string& line);

enum class Level { Info, Error };

void Write(Level level, const char* file, int line, const std::string& message);

// Names the calling thread in the log's thread column (at most 16 characters are shown).
void NameThread(const char* name);

// While a Capture lives, the message text (what follows "| ") of every line is collected too.
// Used by the tests; a capture works with or without a log file.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    const std::vector<std::string>& Messages() const;
    std::vector<std::string> ErrorMessages() const;

private:
    struct Sink;
    Sink* sink_;
};

}  // namespace vlog

#define LOG_INFO(...)  ::vlog::Write(::vlog::Level::Info, __FILE__, __LINE__, ::fmt::sprintf(__VA_ARGS__))
#define LOG_ERROR(...) ::vlog::Write(::vlog::Level::Error, __FILE__, __LINE__, ::fmt::sprintf(__VA_ARGS__))
