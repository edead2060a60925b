/*
 * Keeps the log lines of the whole process in one mutex-guarded vector that tests query by prefix.
 * CapturedLog has no data of its own: its methods go through recorder(), whose first call
 * registers the logger, so earlier lines are missing.
 */
#include "peers/captured_log.hpp"

#include <mutex>

#include "runtime/runtime.hpp"

namespace orvel::test {
namespace {

class Recorder final : public log::Logger {
public:
    bool wants(log::Level) const override { return true; }
    void log(log::Level level, std::string_view target, std::string message) override {
        std::lock_guard lock(mutex);
        // in_runtime() has to be asked here, on the logging thread; a later reader would get the
        // answer for its own thread.
        lines.push_back({level, std::string(target), std::move(message), runtime::in_runtime()});
    }
    void flush() override {}

    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

Recorder& recorder() {
    static Recorder* r = [] {
        auto* rec = new Recorder();  // lives for the whole test process
        log::set_logger(rec);
        log::set_max_level(log::Level::Trace);
        return rec;
    }();
    return *r;
}

}  // namespace

CapturedLog& CapturedLog::instance() {
    static CapturedLog log;
    recorder();
    return log;
}

void CapturedLog::clear() {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    r.lines.clear();
}

std::vector<LogLine> CapturedLog::lines() const {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    return r.lines;
}

std::vector<LogLine> CapturedLog::starting_with(std::string_view prefix) const {
    std::vector<LogLine> out;
    // lines() returns a copy, so the mutex is already released while filtering.
    for (auto& l : lines()) {
        if (std::string_view(l.message).starts_with(prefix)) out.push_back(l);
    }
    return out;
}

}  // namespace orvel::test
