#include "logger/alert_lines.hpp"

#include <deque>
#include <iterator>
#include <mutex>

#include "config/version.hpp"

namespace orvel::app_log {
namespace {

struct AlertLineQueue {
    std::mutex mutex;
    std::deque<std::string> lines;
};

AlertLineQueue& alert_line_queue() {
    static AlertLineQueue q;
    return q;
}

}  // namespace

void queue_alert_line(std::string line) {
    if (!config::is_prerelease_build()) return;
    auto& q = alert_line_queue();
    std::lock_guard lock(q.mutex);
    if (q.lines.size() >= kMaxAlertLines) q.lines.pop_front();
    q.lines.push_back(std::move(line));
}

std::vector<std::string> take_alert_lines() {
    auto& q = alert_line_queue();
    std::lock_guard lock(q.mutex);
    std::vector<std::string> out(std::make_move_iterator(q.lines.begin()),
                                 std::make_move_iterator(q.lines.end()));
    q.lines.clear();
    return out;
}

}  // namespace orvel::app_log
