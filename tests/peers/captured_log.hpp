#pragma once
// Records what the program logs, for tests that check log lines. The first
// use installs it as the process logger at trace level.
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace orvel::test {

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
    bool on_io_thread = false;  // logged from a thread of the run time's io pool
};

class CapturedLog {
public:
    // The process-wide instance; installs itself on first use.
    static CapturedLog& instance();

    void clear();
    std::vector<LogLine> lines() const;
    // Lines whose message starts with the prefix.
    std::vector<LogLine> starting_with(std::string_view prefix) const;
    std::size_t count_starting_with(std::string_view prefix) const {
        return starting_with(prefix).size();
    }
};

}  // namespace orvel::test
