/*
 * Turns each log call into one line and hands it to the sinks that the program's single logger
 * holds at that moment. SetupLogging installs them: standard output alone, or standard error and
 * the log file. A Capture adds a sink of its own for as long as it lives, which stores the bare
 * message text instead of a formatted line. A thread's name sits in a thread-local string that the
 * formatter reads, so formatting has to happen on the thread that logged.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include <windows.h>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace {

constexpr const char* kLogFile = "Vellorin.log";
constexpr int kFileVerbosity = 9;  // every message of every level reaches the file

// Uptime counts from the construction of the static objects, on the steady clock, so a change of
// the system time doesn't disturb it.
const auto kLoadTime = std::chrono::steady_clock::now();
thread_local std::string tThreadName;

// One line: date, time with milliseconds, uptime, thread, file:line, level, "| " and the message.
//   2026-12-23 14:02:11.348 (   0.004s) [Main            ]      dllmain.cpp:58     INFO| text
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        using namespace std::chrono;
        const auto sinceEpoch = msg.time.time_since_epoch();
        const std::time_t seconds = duration_cast<std::chrono::seconds>(sinceEpoch).count();
        const auto millis = duration_cast<milliseconds>(sinceEpoch).count() % 1000;
        std::tm local{};
        localtime_s(&local, &seconds);
        const double uptime = duration<double>(steady_clock::now() - kLoadTime).count();

        std::string thread = tThreadName.empty() ? std::to_string(msg.thread_id) : tThreadName;
        // The format pads the thread column to 16 but doesn't cut, so a longer name would push the
        // later columns aside.
        if (thread.size() > 16) thread.resize(16);

        // Keeps what follows the last separator of either kind: "src/base/log.cpp" becomes
        // "log.cpp".
        const char* file = msg.source.filename ? msg.source.filename : "";
        for (const char* p = file; *p; ++p) {
            if (*p == '/' || *p == '\\') file = p + 1;
        }
        const char* level = msg.level == spdlog::level::err ? "ERR" : "INFO";

        fmt::format_to(std::back_inserter(dest),
                       "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} ({:8.3f}s) [{:<16}] {:>16}:{:<5} {:>5}| ",
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, millis, uptime, thread, file, msg.source.line,
                       level);
        dest.append(msg.payload.begin(), msg.payload.end());
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

// The program's one logger. It starts without sinks: lines written before SetupLogging (only
// tests do that) reach nothing but an active capture.
spdlog::logger& Logger() {
    // Built on first use, so a line logged from another file's static constructor finds it ready.
    // Trace is the lowest level: no message is filtered out, and each one is flushed as it is
    // written, so a crash right after it doesn't lose it.
    static spdlog::logger logger = [] {
        spdlog::logger l("Vellorin");
        l.set_level(spdlog::level::trace);
        l.flush_on(spdlog::level::trace);
        return l;
    }();
    return logger;
}

void AddSink(const spdlog::sink_ptr& sink) {
    sink->set_formatter(std::make_unique<LineFormatter>());
    Logger().sinks().push_back(sink);
}

// The checker's: each line to standard output, and to LogCopy when it is set.
class StandardOutputSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // Runs with the sink's mutex held, so lines of different threads don't mix. LogCopy is called
    // under that mutex too and must not log, or it would wait for itself.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (vlog::LogCopy != nullptr) vlog::LogCopy(std::string(line.data(), line.size()));
    }
    void flush_() override { std::fflush(stdout); }
};

}  // namespace

void (*vlog::LogCopy)(const std::string& line) = nullptr;

struct vlog::Capture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> messages;
    std::vector<std::string> errors;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string text(msg.payload.begin(), msg.payload.end());
        // An error goes into both lists, and is copied here before the move below empties text.
        if (msg.level == spdlog::level::err) errors.push_back(text);
        messages.push_back(std::move(text));
    }
    void flush_() override {}
};

namespace vlog {

void Write(Level level, const char* file, int line, const std::string& message) {
    Logger().log(spdlog::source_loc{file, line, ""},
                 level == Level::Error ? spdlog::level::err : spdlog::level::info, message);
}

void NameThread(const char* name) { tThreadName = name; }

Capture::Capture() : sink_(new Sink) {
    // The deleter does nothing because the Capture owns the sink; the logger's list only borrows
    // it.
    Logger().sinks().push_back(std::shared_ptr<Sink>(sink_, [](Sink*) {}));
}

Capture::~Capture() {
    auto& sinks = Logger().sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
        // Matched by address, so overlapping captures can end in any order. The sink leaves the
        // list before it is deleted, or the next line would be written through a dangling pointer.
        if (it->get() == sink_) {
            sinks.erase(it);
            break;
        }
    }
    delete sink_;
}

// The reference lasts as long as the Capture and sees later lines; ErrorMessages returns a copy.
const std::vector<std::string>& Capture::Messages() const { return sink_->messages; }
std::vector<std::string> Capture::ErrorMessages() const { return sink_->errors; }

}  // namespace vlog

bool bLogToStandardOutput = false;

void SetupLogging() {
    if (bLogToStandardOutput) {
        AddSink(std::make_shared<StandardOutputSink>());
    } else {
        AddSink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    }
    // The file sink's constructor throws when the file can't be opened. Standard error was added
    // before it, so the banner still has somewhere to go.
    try {
        if (!bLogToStandardOutput) {
            AddSink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(kLogFile, /*truncate=*/true));
        }
        LOG_INFO("Logging to '%s', mode: '%s', verbosity: %d", kLogFile, "w", kFileVerbosity);
    } catch (const spdlog::spdlog_ex&) {
        std::fprintf(stderr, "Failed to open '%s'\n", kLogFile);
    }
    vlog::NameThread("Main");
    LOG_INFO(kBanner, VELLORIN_VERSION);
}
