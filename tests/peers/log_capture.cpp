#include "peers/log_capture.hpp"

namespace orvel::test {

class CaptureLogger final : public log::Logger {
public:
    static CaptureLogger& instance() {
        static CaptureLogger logger;
        return logger;
    }
    bool wants(log::Level) const override { return true; }
    void log(log::Level level, std::string_view target, std::string message) override {
        std::lock_guard lock(mutex_);
        for (LogCapture* c : captures_) c->add({level, std::string(target), message});
    }
    void flush() override {}
    void attach(LogCapture* c) {
        std::lock_guard lock(mutex_);
        captures_.push_back(c);
    }
    void detach(LogCapture* c) {
        std::lock_guard lock(mutex_);
        std::erase(captures_, c);
    }

private:
    std::mutex mutex_;
    std::vector<LogCapture*> captures_;
};

LogCapture::LogCapture() {
    static const bool installed = [] {
        log::set_logger(&CaptureLogger::instance());
        log::set_max_level(log::LevelFilter::Trace);
        return true;
    }();
    (void)installed;
    CaptureLogger::instance().attach(this);
}

LogCapture::~LogCapture() {
    CaptureLogger::instance().detach(this);
}

void LogCapture::add(CapturedLine line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<CapturedLine> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t LogCapture::count(log::Level level, std::string_view contains) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_)
        if (l.level == level && l.message.find(contains) != std::string::npos) ++n;
    return n;
}

std::string LogCapture::dump() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_)
        out += std::string(log::level_name(l.level)) + " [" + l.target + "] " + l.message + "\n";
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace orvel::test
