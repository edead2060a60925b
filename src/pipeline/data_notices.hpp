#pragma once
// Telling the user about files in the data directory that the program could
// not use as they were: a damaged or newer config.json, a damaged data.db
// moved aside, a dictation that could not be saved. Each notice says what
// happened and where the old file now is.
#include <memory>
#include <string>
#include <string_view>

#include "config/config_manager.hpp"
#include "db/database.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::pipeline {

std::string config_notice_text(const config::LoadNotice& notice);
std::string damaged_database_notice_text(const db::DamagedDatabase& damaged);
std::string history_save_failed_notice_text(std::string_view error);

// Start-up, off the GUI thread: the settings file's notice, then a check of
// data.db (which moves a damaged one aside) and its notice.
void notify_startup_data_problems(std::shared_ptr<app_state::AppState> state);

// After a dictation was stored or not: a database moved aside meanwhile,
// and the first failed save of the process. Blocks on the notification
// service; call it from the blocking pool.
void notify_after_dictation_save(app_state::AppState& state,
                                 const std::optional<std::string>& save_error);

}  // namespace orvel::pipeline
