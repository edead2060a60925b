#pragma once
// The one way the settings commands change the live record: lock, copy,
// change, mark for sync, save while still holding the lock, release. The
// caller announces the saved record afterwards.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.hpp"
#include "config/json_reader.hpp"
#include "config/shared_config.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

// The edit's verdict: true to save, false when nothing changed (no save, no
// sync mark), or the command's error text.
using EditResult = std::expected<bool, std::string>;
using SettingsEdit = std::function<EditResult(config::AppConfig&)>;

// The record as the manager saved it (after its clamps and ensure passes);
// none when the edit changed nothing.
using WriteResult = std::expected<std::optional<config::AppConfig>, std::string>;

// Sets `sync_config_dirty` and a fresh `sync_settings_rev` on changed records.
runtime::Task<WriteResult> write_settings(config::SharedConfigManager& shared, SettingsEdit edit);

// Saves `record` as given while the lock is held by the caller's guard.
runtime::Task<Result<config::AppConfig>> save_locked(config::ConfigManager& manager,
                                                     config::AppConfig record);

// The application state of the call, or the error text when it is missing.
std::expected<std::shared_ptr<app_state::AppState>, std::string> state_of(
    const ipc::Invocation& call);

// A settings-type argument (a mode, a voice command, a whole record) read by
// the settings readers; errors in the dispatcher's argument form.
template <class T>
ipc::Arg<T> settings_record_arg(const ipc::Invocation& call, std::string_view key) {
    auto value = call.args().required<ipc::json>(key);
    if (!value) return std::unexpected(value.error());
    const std::string prefix = "/" + std::string(key);
    for (const auto& dup : call.payload.duplicate_members) {
        if (dup.rfind(prefix + "/", 0) == 0) {
            return std::unexpected(
                fmt::format("invalid args `{}` for command `{}`: duplicate "
                            "field `{}`",
                            key, call.command, dup.substr(dup.rfind('/') + 1)));
        }
    }
    auto read = config::json::read_parsed<T>(*value);
    if (!read) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key,
                                           call.command, read.error().message()));
    }
    return std::move(*read);
}

}  // namespace orvel::commands
