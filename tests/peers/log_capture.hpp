#pragma once
// Records the log lines written while an instance lives, for tests that check
// what the code reported. The first instance installs a forwarding logger
// for the rest of the process and raises the level to trace.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace orvel::test {

struct CapturedLine {
    log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const;
    // Lines of this level whose message contains the text.
    std::size_t count(log::Level level, std::string_view contains) const;
    bool has(log::Level level, std::string_view contains) const {
        return count(level, contains) > 0;
    }
    // Every line, one per row, for failure messages.
    std::string dump() const;
    void clear();

private:
    friend class CaptureLogger;
    void add(CapturedLine line);
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

}  // namespace orvel::test
