#pragma once
// Owner of the live settings record and of config.json in the data
// directory. `load` finds, reads, repairs or migrates and normalises the
// file once at start-up; `save` clamps and stamps a new record, makes it the
// live one and writes it durably and atomically. One manager
// exists per process, held by the application state behind an asynchronous
// mutex (config/shared_config.hpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "config/paths.hpp"

namespace orvel::config {

// Why a record is saved. A change the user made is always written; upkeep
// the program does on its own (start-up adjustments, the window size, an
// automatic mode switch) stays in memory while config.json is a newer
// program's file, so that the file is not replaced behind the user's back.
enum class SaveCause { user_change, upkeep };

// What loading did that the user should hear of.
struct LoadNotice {
    enum class Kind {
        damaged,  // unreadable as settings: the program runs on defaults
        newer,    // written by a newer program: defaults, file left alone
    };
    Kind kind = Kind::damaged;
    // Damaged: why the file could not be used ("not a regular file", the
    // reader's message, ...).
    std::string reason;
    // Damaged: where the old file now is; empty when there was nothing to
    // keep (an empty file) or when it could not be kept and so was left in
    // place.
    std::filesystem::path kept_as;
    bool left_in_place = false;
    // Newer: the file's format version.
    std::uint64_t version = 0;
};

struct ConfigManagerOptions {
    // Pre-release builds force telemetry on, give the installation an id and
    // start on the beta channel; nullopt asks the build's version text.
    std::optional<bool> pre_release;
    // RFC 3339 UTC stamps for modes and commands that loading builds or
    // changes; the wall clock when empty.
    std::function<std::string()> clock;
    // Copies of damaged files kept beside config.json, newest first.
    std::size_t corrupt_copies_kept = 5;
};

class ConfigManager {
public:
    // The manager of $ORVEL_CONFIG_DIR (or ~/.orvel)/config.json. Fails only
    // when the data directory cannot be found or made, or when config.json
    // exists but cannot be read; a damaged or newer file is never an error.
    // On the way it takes group and other access off the data directory and
    // config.json, and removes the temporary files a killed save left.
    static Result<ConfigManager> load(ConfigManagerOptions options = {});

    // Set when the file found at start-up was damaged or newer.
    const std::optional<LoadNotice>& load_notice() const { return notice_; }
    // Whether saves of upkeep are kept from replacing a newer file.
    bool holds_newer_file() const { return hold_newer_file_; }

    // The live record; copy it (clone) to keep it past the lock.
    const AppConfig& config() const { return config_; }
    AppConfig snapshot() const { return config_.clone(); }
    const std::filesystem::path& config_path() const { return config_path_; }

    // Clamps, stamps (pre-release telemetry and id, built-in mode and
    // commands, format version), makes `config` the live record and writes
    // it; gives the record as saved. A failed write ("Failed to create
    // directory: …", "Failed to keep a copy of config.json: …", "Failed to
    // write temp config: …", "Failed to rename temp to config: …") leaves
    // config.json as it was while the new record is already live. A record
    // that cannot be written at all ("Failed to serialize config: …", or
    // larger than a start reads back) stays out: the live record keeps its
    // old content. Upkeep while the manager holds a newer file only replaces
    // the live record.
    Result<AppConfig> save(AppConfig config, SaveCause cause = SaveCause::user_change);

    ConfigManager(ConfigManager&&) = default;
    ConfigManager& operator=(ConfigManager&&) = default;

private:
    // The stored file as it was, written aside before a save first replaces
    // it (a damaged file, or one of a newer format). Without bytes the file
    // itself is moved there: one that was refused unread (too large, not a
    // regular file).
    struct PendingCopy {
        std::filesystem::path path;
        std::optional<std::string> bytes;
    };

    ConfigManager(std::filesystem::path path, AppConfig config, ConfigManagerOptions options);

    std::string now() const;
    bool pre_release() const;
    AppConfig prepared(AppConfig config) const;
    // The file's text of a prepared record; fails when it does not serialize
    // or is larger than a start reads back.
    Result<std::string> render(const AppConfig& prepared) const;
    // Writes the text (and first the pending copy) through the temporary file.
    Result<void> store(const std::string& text);
    // Both; the live record is the caller's business.
    Result<void> write(const AppConfig& prepared);
    void prune_corrupt_copies() const;

    std::filesystem::path config_path_;
    AppConfig config_;
    ConfigManagerOptions options_;
    std::optional<PendingCopy> pending_copy_;
    std::optional<LoadNotice> notice_;
    bool hold_newer_file_ = false;
};

// The value clamps of loading and saving (formatting delays, thresholds,
// retries, and the same per application).
void apply_value_clamps(AppConfig& config);

}  // namespace orvel::config
