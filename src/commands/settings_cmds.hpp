#pragma once
// The settings window's whole-record commands (get_settings, save_settings),
// the application reset and data-folder commands, and the sync commands of
// the account page.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/settings_write.hpp"
#include "config/app_config.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

inline constexpr std::string_view kSettingsLogTarget = "orvel_voice::commands::settings_cmds";

// The error of the account commands when no account credential is stored.
inline constexpr std::string_view kMissingAccountToken = "missing_account_token";
// The error when the account service address would expose the credential.
inline constexpr std::string_view kInsecureAccountUrl = "insecure_account_service_url";

// The body shared by the window, the tray switch and the panel applets:
// validates, switches the microphone, merges what the window must not
// change, saves, and brings the running program in line with the record.
runtime::Task<std::optional<std::string>> save_settings_body(ipc::AppHandle* app,
                                                             config::AppConfig incoming);

// A change of a few fields, made by `edit` on the live record while the
// save's lock is held (so a change another writer made meanwhile is kept),
// then brought to the running program as save_settings_body does. True when
// saved, false when the edit changed nothing (nothing saved), or the edit's
// or the save's error text.
runtime::Task<std::expected<bool, std::string>> save_settings_change(ipc::AppHandle* app,
                                                                     SettingsEdit edit);

// The dictation switch of the tray and the panel applets: `dictation_enabled`
// set on the live record (flipped when `enabled` is none) through
// save_settings_change, so a take in progress is cancelled when it goes off.
// Nothing is saved when the flag already has the value.
runtime::Task<std::optional<std::string>> switch_dictation(ipc::AppHandle* app,
                                                           std::optional<bool> enabled);

// The first clash message among the record's hotkeys, if any.
std::optional<std::string> hotkey_clash(const config::AppConfig& config);

runtime::Task<ipc::Answer> get_settings(ipc::Invocation call);
runtime::Task<ipc::Answer> save_settings(ipc::Invocation call);

runtime::Task<ipc::Answer> reset_application(ipc::Invocation call);
ipc::Answer get_app_data_path(ipc::Invocation& call);
ipc::Answer open_app_data_folder(ipc::Invocation& call);

runtime::Task<ipc::Answer> sync_now(ipc::Invocation call);
runtime::Task<ipc::Answer> get_sync_summary(ipc::Invocation call);
runtime::Task<ipc::Answer> get_sync_status(ipc::Invocation call);
runtime::Task<ipc::Answer> reset_sync(ipc::Invocation call);
runtime::Task<ipc::Answer> disable_sync(ipc::Invocation call);

}  // namespace orvel::commands
