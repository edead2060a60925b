#pragma once
// Owner of the live settings record and of config.json in the data
// directory. `load` finds, reads, repairs or migrates and normalises the
// file once at start-up; `save` clamps and stamps a new record, writes it
// durably and atomically, and only then makes it the live one. One manager
// exists per process, held by the application state behind an asynchronous
// mutex (config/shared_config.hpp).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "config/app_config.hpp"

namespace orvel::config {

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
    static Result<ConfigManager> load(ConfigManagerOptions options = {});

    // The live record; copy it (clone) to keep it past the lock.
    const AppConfig& config() const { return config_; }
    AppConfig snapshot() const { return config_.clone(); }
    const std::filesystem::path& config_path() const { return config_path_; }

    // Clamps, stamps (pre-release telemetry and id, built-in mode and
    // commands, format version) and writes `config`; gives the record as
    // saved. On failure the live record and config.json keep their old
    // content and the error is one of "Failed to create directory: …",
    // "Failed to keep a copy of config.json: …", "Failed to serialize
    // config: …", "Failed to write temp config: …", "Failed to rename temp to
    // config: …".
    Result<AppConfig> save(AppConfig config);

    ConfigManager(ConfigManager&&) = default;
    ConfigManager& operator=(ConfigManager&&) = default;

private:
    // The stored file as it was, written aside before a save first replaces
    // it (a damaged file, or one of a newer format).
    struct PendingCopy {
        std::filesystem::path path;
        std::string bytes;
    };

    ConfigManager(std::filesystem::path path, AppConfig config, ConfigManagerOptions options);

    std::string now() const;
    bool pre_release() const;
    AppConfig prepared(AppConfig config) const;
    // Writes a prepared record (and first the pending copy); the live record
    // is the caller's business.
    Result<void> write(const AppConfig& prepared);
    void prune_corrupt_copies() const;

    std::filesystem::path config_path_;
    AppConfig config_;
    ConfigManagerOptions options_;
    std::optional<PendingCopy> pending_copy_;
};

// The value clamps of loading and saving (formatting delays, thresholds,
// retries, and the same per application).
void apply_value_clamps(AppConfig& config);

}  // namespace orvel::config
