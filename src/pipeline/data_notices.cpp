/*
 * Words the notices about unusable data files and shows them through the state's notification
 * service. The start-up check runs as one job on the blocking pool: the settings notice, an
 * attempt to open the database, then the reports of damaged databases. After a dictation save the
 * reports are looked up again, followed by the save error if it is the first of the process.
 */
#include "pipeline/data_notices.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <optional>

#include "app_state/app_state.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace orvel::pipeline {
namespace {

constexpr std::string_view kDataNoticesLog = "orvel_voice";

// Best effort: without a notification service the notice is dropped silently, and a failed one
// leaves only a warning in the log.
void show_notice(app_state::AppState& state, const std::string& body) {
    if (!state.notifications) return;
    if (auto shown = state.notifications->show(body); !shown)
        log::warn(kDataNoticesLog, "Notice not shown ({}): {}", shown.error().message(), body);
}

void show_database_reports(app_state::AppState& state) {
    for (const auto& damaged : db::take_damaged_database_reports())
        show_notice(state, damaged_database_notice_text(damaged));
}

}  // namespace

std::string config_notice_text(const config::LoadNotice& notice) {
    if (notice.kind == config::LoadNotice::Kind::newer)
        return fmt::format(
            "Your settings file was written by a newer version of Orvel (format {}). Orvel "
            "started with default settings and leaves that file as it is until you change a "
            "setting; it is then kept as config.json.v{}.bak.",
            notice.version, notice.version);
    std::string text = fmt::format(
        "Orvel could not read its settings file ({}) and started with default settings.",
        notice.reason);
    // With neither a kept copy nor a file left in place, the text ends after its first sentence.
    if (!notice.kept_as.empty())
        text += fmt::format(" The old file was kept as {}.", notice.kept_as.string());
    else if (notice.left_in_place)
        text += " The file was left as it was.";
    return text;
}

std::string damaged_database_notice_text(const db::DamagedDatabase& damaged) {
    return fmt::format(
        "Orvel's database was damaged ({}), so Orvel started a new one: new dictations are "
        "saved again. The damaged file was kept as {}.",
        damaged.reason, damaged.kept_as.string());
}

std::string history_save_failed_notice_text(std::string_view error) {
    return fmt::format("Orvel could not save a dictation to its history: {}", error);
}

void notify_startup_data_problems(std::shared_ptr<app_state::AppState> state) {
    if (!state) return;
    boost::asio::post(runtime::blocking_pool(), [state = std::move(state)] {
        // The state goes in as a parameter, so the coroutine frame owns it. The config lock is
        // released when the coroutine ends, before the notice is shown.
        auto notice = runtime::block_on([](std::shared_ptr<app_state::AppState> s)
                                            -> runtime::Task<std::optional<config::LoadNotice>> {
            auto guard = co_await s->config->lock();
            co_return guard->load_notice();
        }(state));
        if (notice) show_notice(*state, config_notice_text(*notice));
        // Opening data.db is what finds a damaged one and moves it aside.
        if (auto conn = db::open_db(); !conn)
            log::warn(kDataNoticesLog, "data.db could not be opened at start-up: {}",
                      conn.error().to_string());
        // Has to follow the attempt to open, and runs even when that failed.
        show_database_reports(*state);
    });
}

void notify_after_dictation_save(app_state::AppState& state,
                                 const std::optional<std::string>& save_error) {
    show_database_reports(state);
    if (!save_error) return;
    static std::atomic<bool> told{false};
    // The exchange lets one of several concurrent failures through. The flag is set before the
    // notice is shown, so one that cannot be shown is not tried again.
    if (told.exchange(true)) return;
    show_notice(state, history_save_failed_notice_text(*save_error));
}

}  // namespace orvel::pipeline
