#include "config/config_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/private_files.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/builtin_ensure.hpp"
#include "config/device_id.hpp"
#include "config/logging_limits.hpp"
#include "config/migrations.hpp"
#include "config/paths.hpp"
#include "config/preserve.hpp"
#include "config/prompt_migrations.hpp"
#include "config/version.hpp"
#include "log/log.hpp"

namespace orvel::config {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConfigManagerLog = "orvel_voice::config";
constexpr std::string_view kCorruptPrefix = "config.json.corrupt-";

std::string quoted(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

std::string os_error(int err) {
    return std::error_code(err, std::generic_category()).message();
}

using atomic_file::sync_directory;
using atomic_file::write_synced;

bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// What a save killed half-way leaves: the temporary file of config.json or
// of a kept copy ("config.json.corrupt-….tmp", "config.json.v….bak.tmp").
bool is_leftover_temp(std::string_view name) {
    if (name == "config.json.tmp") return true;
    if (!name.ends_with(".tmp")) return false;
    if (name.starts_with(kCorruptPrefix)) return true;
    return name.starts_with("config.json.v") && name.ends_with(".bak.tmp");
}

void remove_leftover_temps(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
        if (is_leftover_temp(entry.path().filename().string())) found.push_back(entry.path());
    }
    for (const auto& p : found) {
        // Only files and links: a folder under such a name is not ours.
        if (::unlink(p.c_str()) == 0)
            log::info(kConfigManagerLog, "Removed leftover {}", quoted(p));
        else if (errno != ENOENT && errno != EISDIR)
            log::warn(kConfigManagerLog, "Could not remove leftover {}: {}", quoted(p),
                      os_error(errno));
    }
}

// The data directory and config.json hold provider keys: no one else reads
// them, whatever mode an older version or another program left.
void keep_private(const fs::path& p) {
    auto changed = restrict_to_owner(p.empty() ? fs::path(".") : p);
    if (!changed)
        log::warn(kConfigManagerLog, "Could not make {} private: {}", quoted(p),
                  changed.error().to_string());
    else if (*changed)
        log::info(kConfigManagerLog, "Took group and other access off {}", quoted(p));
}

// "20250102T030405.123Z": sorts like the time it names.
std::string file_stamp(UtcTime when) {
    const auto t = std::chrono::time_point_cast<std::chrono::milliseconds>(when);
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                       hms.subseconds().count());
}

// Copies of damaged files are named by their time and, within one
// millisecond, a running number: "config.json.corrupt-<stamp>[-<n>]".
using CopyOrder = std::pair<std::string, unsigned>;

std::optional<CopyOrder> corrupt_copy_order(std::string_view name) {
    if (!name.starts_with(kCorruptPrefix) || name.ends_with(".tmp")) return std::nullopt;
    std::string_view rest = name.substr(kCorruptPrefix.size());
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return CopyOrder{std::string(rest), 1};
    unsigned n = 0;
    const std::string_view digits = rest.substr(dash + 1);
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (err != std::errc() || end != digits.data() + digits.size())
        return CopyOrder{std::string(rest), 1};
    return CopyOrder{std::string(rest.substr(0, dash)), n};
}

// A name after every copy of the same stamp, so that the newest copy always
// sorts last even when older ones of that millisecond were pruned.
fs::path next_corrupt_copy(const fs::path& dir, const std::string& stamp) {
    unsigned last = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        auto order = corrupt_copy_order(entry.path().filename().string());
        if (order && order->first == stamp) last = std::max(last, order->second);
    }
    std::string name = std::string(kCorruptPrefix) + stamp;
    if (last > 0) name += "-" + std::to_string(last + 1);
    return dir / name;
}

std::string with_invalid_utf8_replaced(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) text::append_utf8(out, text::decode_next(s, i));
    return out;
}

// `config_version` as the generic reader sees it, whatever else fails.
std::optional<std::uint64_t> generic_version(const nlohmann::json& doc) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("config_version");
    if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// The legacy single languages into `languages`, when that list is empty.
void fold_legacy_languages(AppConfig& c) {
    if (!c.languages.empty()) return;
    const auto language = std::exchange(c.language, std::nullopt);
    const auto secondary = std::exchange(c.secondary_language, std::nullopt);
    if (language && !language->empty() && *language != "auto") c.languages.push_back(*language);
    if (secondary && !secondary->empty() &&
        std::find(c.languages.begin(), c.languages.end(), *secondary) == c.languages.end())
        c.languages.push_back(*secondary);
    if (c.languages.empty()) c.languages = {"en"};
}

void fold_legacy_keys_and_hotkeys(AppConfig& c) {
    // The speech settings' single key, under their provider.
    if (auto key = std::exchange(c.stt_config.api_key, std::nullopt);
        key && !text::is_blank(c.stt_config.provider))
        c.stt_config.api_keys.try_emplace(c.stt_config.provider, *key);
    auto& cmd = c.command_config;
    if (cmd.provider) {
        if (auto key = std::exchange(cmd.api_key, std::nullopt))
            cmd.api_keys.try_emplace(*cmd.provider, *key);
        if (auto model = std::exchange(cmd.model, std::nullopt))
            cmd.models.try_emplace(*cmd.provider, *model);
    }
    if (auto mode = std::exchange(c.recording_mode, std::nullopt);
        mode == RecordingMode::Toggle && !c.toggle_dictation_hotkey) {
        c.toggle_dictation_hotkey = std::exchange(c.hotkey, std::nullopt);
    }
}

}  // namespace

void apply_value_clamps(AppConfig& config) {
    clamp_formatting(config.formatting);
    clamp_logging(config.logging);
}

ConfigManager::ConfigManager(fs::path path, AppConfig config, ConfigManagerOptions options)
    : config_path_(std::move(path)), config_(std::move(config)), options_(std::move(options)) {}

std::string ConfigManager::now() const {
    return options_.clock ? options_.clock() : format_rfc3339(now_utc());
}

bool ConfigManager::pre_release() const {
    return options_.pre_release.value_or(is_prerelease_build());
}

AppConfig ConfigManager::prepared(AppConfig config) const {
    apply_value_clamps(config);
    if (pre_release()) {
        config.privacy.telemetry_enabled = true;
        ensure_device_fingerprint(config);
    }
    const std::string stamp = now();
    ensure_default_mode_exists(config, stamp);
    ensure_default_commands_exist(config, stamp);
    config.config_version = kConfigVersion;
    return config;
}

void ConfigManager::prune_corrupt_copies() const {
    std::error_code ec;
    std::vector<std::pair<CopyOrder, fs::path>> copies;
    for (const auto& entry : fs::directory_iterator(config_path_.parent_path(), ec)) {
        if (auto order = corrupt_copy_order(entry.path().filename().string()))
            copies.emplace_back(*order, entry.path());
    }
    if (copies.size() <= options_.corrupt_copies_kept) return;
    std::sort(copies.begin(), copies.end());
    const std::size_t drop = copies.size() - options_.corrupt_copies_kept;
    for (std::size_t i = 0; i < drop; ++i) fs::remove(copies[i].second, ec);
}

Result<std::string> ConfigManager::render(const AppConfig& record) const {
    log::info(kConfigManagerLog, "Serializing config...");
    std::string text;
    try {
        text = record.serialize(JsonForm::File);
    } catch (const std::exception& e) {
        return fail(fmt::format("Failed to serialize config: {}", e.what()));
    }
    log::info(kConfigManagerLog, "Config serialized, JSON length: {}", text.size());
    // The next start would refuse such a file and begin from the defaults:
    // nothing is written, and the caller keeps the settings it had.
    if (text.size() > kMaxConfigBytes)
        return fail(fmt::format(
            "Settings not saved: they would take {} bytes, more than the {} bytes Orvel reads "
            "back. Shorten a long text (instructions, prompts or rules) and try again.",
            text.size(), kMaxConfigBytes));
    return text;
}

Result<void> ConfigManager::write(const AppConfig& record) {
    auto text = render(record);
    if (!text) return std::unexpected(std::move(text.error()));
    return store(*text);
}

Result<void> ConfigManager::store(const std::string& text) {
    const fs::path dir = config_path_.parent_path();
    if (!dir.empty() && !path_exists(dir)) {
        log::info(kConfigManagerLog, "Creating parent directory: {}", quoted(dir));
        if (auto made = create_private_directories(dir); !made)
            return fail(fmt::format("Failed to create directory: {}", made.error().message()));
    }
    if (pending_copy_) {
        // The file about to be replaced is one this program cannot read back:
        // it is kept, and nothing is replaced until it is.
        int err = 0;
        if (pending_copy_->bytes) {
            fs::path tmp = pending_copy_->path;
            tmp += ".tmp";
            err = write_synced(tmp, *pending_copy_->bytes);
            if (err == 0 && ::rename(tmp.c_str(), pending_copy_->path.c_str()) != 0) err = errno;
            if (err != 0) ::unlink(tmp.c_str());
        } else if (::rename(config_path_.c_str(), pending_copy_->path.c_str()) != 0 &&
                   errno != ENOENT) {
            // Refused unread, so it is moved, not copied; a name that is
            // gone since needs no keeping.
            err = errno;
        }
        if (err != 0)
            return fail(fmt::format("Failed to keep a copy of config.json: {}", os_error(err)));
        log::warn(kConfigManagerLog, "Kept the previous config.json as {}",
                  quoted(pending_copy_->path));
        const bool corrupt = pending_copy_->path.filename().string().starts_with(kCorruptPrefix);
        pending_copy_.reset();
        if (corrupt) prune_corrupt_copies();
    }
    fs::path tmp = config_path_;
    tmp.replace_extension("json.tmp");
    log::info(kConfigManagerLog, "Writing config to temp {}", quoted(tmp));
    if (int err = write_synced(tmp, text); err != 0)
        return fail(fmt::format("Failed to write temp config: {}", os_error(err)));
    if (::rename(tmp.c_str(), config_path_.c_str()) != 0)
        return fail(fmt::format("Failed to rename temp to config: {}", os_error(errno)));
    // The new name is in place; without this a power cut could still bring
    // back the old one, which is no loss.
    if (int err = sync_directory(dir); err != 0)
        log::warn(kConfigManagerLog, "Could not flush {} after saving config: {}", quoted(dir),
                  os_error(err));
    log::info(kConfigManagerLog, "Config saved successfully to {}", quoted(config_path_));
    return {};
}

Result<AppConfig> ConfigManager::save(AppConfig config, SaveCause cause) {
    AppConfig record = prepared(std::move(config));
    if (hold_newer_file_ && cause == SaveCause::upkeep) {
        log::info(kConfigManagerLog,
                  "Not saving over the newer config file; the change is kept in memory.");
        config_ = record.clone();
        return record;
    }
    // A record that could never be written (it does not serialize, or the
    // next start would refuse it as too large) does not become live: every
    // later save, the tray's switch included, would fail on it too.
    auto text = render(record);
    if (!text) return std::unexpected(std::move(text.error()));
    // From here the record is live even when the file cannot be written (a
    // full disk): the program goes on with the user's change, the caller
    // hears that it is not stored, and the next save writes it.
    config_ = record.clone();
    if (auto w = store(*text); !w) return std::unexpected(std::move(w.error()));
    // The newer file is kept aside now; from here saves write as usual.
    hold_newer_file_ = false;
    return record;
}

Result<ConfigManager> ConfigManager::load(ConfigManagerOptions options) {
    auto dir = get_orvel_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    log::info(kConfigManagerLog, "Orvel directory: {}", quoted(*dir));
    // An empty value names the working directory, which is not ours to change;
    // nor is a folder ORVEL_CONFIG_DIR names elsewhere (a new one is made
    // 0700, and config.json is kept private inside it either way).
    if (!dir->empty() && is_default_orvel_dir(*dir)) keep_private(*dir);
    remove_leftover_temps(*dir);
    fs::path path = *dir / "config.json";
    log::info(kConfigManagerLog, "Config will be saved to: {}", quoted(path));

    ConfigManager manager(path, AppConfig{}, std::move(options));
    const std::string stamp = manager.now();

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        log::info(kConfigManagerLog, "No config file found, using defaults");
        AppConfig record = AppConfig::default_config(stamp, stamp);
        if (manager.pre_release() && !record.update_channel_locked)
            record.update_channel = UpdateChannel::beta;
        manager.config_ = manager.prepared(std::move(record));
        (void)manager.write(manager.config_);
        return manager;
    }

    // Only a regular file of a sane size is read: a FIFO would stall start-up
    // for good, a link to a device or a huge file would eat the memory.
    // Those are damage like any other, moved aside unread.
    auto bytes = read_regular_file(path, kMaxConfigBytes);
    const bool refused = !bytes && bytes.error().cause_as<FileRefusal>() != nullptr;
    if (!bytes && !refused)
        return fail(fmt::format("Failed to read config file {}: {}", quoted(path),
                                bytes.error().to_string()));
    const std::string raw = bytes ? std::move(*bytes) : std::string();
    if (bytes) keep_private(path);
    // A regular file only too large for the readers (as an older version
    // could write) still gives up its flags and keys to the repair below.
    std::optional<std::string> oversized;
    if (refused) {
        const auto* why = bytes.error().cause_as<FileRefusal>();
        if (why && *why == FileRefusal::too_large) {
            if (auto big = read_regular_file(path, kMaxSalvageBytes))
                oversized =
                    text::is_valid_utf8(*big) ? std::move(*big) : with_invalid_utf8_replaced(*big);
        }
    }
    log::debug(kConfigManagerLog, "Loading config from {}", quoted(path));

    // Invalid UTF-8 and a nest no settings file has are damage like any
    // other: the repair road, not a refusal to start.
    const bool too_deep = !refused && json_nesting_exceeds(raw, kMaxConfigNesting);
    const bool utf8 = text::is_valid_utf8(raw);
    Result<AppConfig> strict = fail("the text is not valid UTF-8");
    if (refused)
        strict = fail(bytes.error().message());
    else if (too_deep)
        strict = fail(fmt::format("nested deeper than {} levels", kMaxConfigNesting));
    else if (utf8)
        strict = read_app_config(raw);
    // The generic reading only decides the road and what the repair keeps;
    // with the bad bytes replaced it still finds the flags and the keys.
    const nlohmann::json generic =
        refused || too_deep
            ? nlohmann::json(nlohmann::json::value_t::discarded)
            : nlohmann::json::parse(utf8 ? raw : with_invalid_utf8_replaced(raw), nullptr, false);
    // The version is taken from the generic reading first, so that a newer
    // file is recognised even when one of its values does not read here.
    std::optional<std::uint64_t> newer;
    if (auto v = generic_version(generic); v && *v > kConfigVersion)
        newer = *v;
    else if (strict && strict->config_version > kConfigVersion)
        newer = strict->config_version;

    AppConfig record;
    bool write_back = false;
    if (newer) {
        log::warn(kConfigManagerLog,
                  "Config file version {} is newer than app version {}; using defaults and not "
                  "overwriting file.",
                  *newer, kConfigVersion);
        record = AppConfig::default_config(stamp, stamp);
        if (strict)
            preserve_critical_user_flags(record, *strict);
        else
            preserve_flags_from_value(record, generic);
        manager.pending_copy_ =
            PendingCopy{path.parent_path() / fmt::format("config.json.v{}.bak", *newer), raw};
        manager.hold_newer_file_ = true;
        LoadNotice notice;
        notice.kind = LoadNotice::Kind::newer;
        notice.version = *newer;
        manager.notice_ = std::move(notice);
    } else if (!strict) {
        log::warn(kConfigManagerLog, "Config strict parse failed ({}), attempting auto-fix.",
                  strict.error().to_string());
        record = AppConfig::default_config(stamp, stamp);
        if (oversized && preserve_flags_from_text(record, *oversized)) {
            log::info(kConfigManagerLog,
                      "Preserved critical flags from the oversized file: onboarding_complete={}, "
                      "dictation_enabled={}",
                      record.onboarding_complete, record.dictation_enabled);
        } else if (generic.is_discarded()) {
            record.onboarding_complete = extract_onboarding_from_str(oversized ? *oversized : raw);
            log::info(kConfigManagerLog,
                      "Preserved onboarding_complete={} from raw string (corrupt JSON).",
                      record.onboarding_complete);
        } else {
            preserve_flags_from_value(record, generic);
            log::info(kConfigManagerLog,
                      "Preserved critical flags from JSON Value: onboarding_complete={}, "
                      "dictation_enabled={}",
                      record.onboarding_complete, record.dictation_enabled);
        }
        LoadNotice notice;
        notice.reason = strict.error().message();
        if (refused || !text::is_blank(raw)) {
            const std::string when = file_stamp(parse_rfc3339(stamp).value_or(now_utc()));
            PendingCopy copy{next_corrupt_copy(path.parent_path(), when), std::nullopt};
            if (!refused) copy.bytes = raw;
            notice.kept_as = copy.path;
            manager.pending_copy_ = std::move(copy);
        }
        // The repaired record is written at once, as it stands before the
        // normalisation below.
        if (auto w = manager.write(manager.prepared(record.clone())); w) {
            log::info(kConfigManagerLog, "Repaired config file written.");
        } else {
            log::warn(kConfigManagerLog, "Could not write the repaired config: {}",
                      w.error().to_string());
            // Nothing replaced it: the damaged file is still config.json.
            if (manager.pending_copy_) {
                notice.kept_as.clear();
                notice.left_in_place = true;
            }
        }
        manager.notice_ = std::move(notice);
    } else {
        record = std::move(*strict);
        // A file of the time before the language list names its language in
        // the legacy keys only; fold them before the migrations move the
        // list into the base mode.
        if (generic.is_object() && !generic.contains("languages") &&
            (record.language || record.secondary_language)) {
            record.languages.clear();
            fold_legacy_languages(record);
        }
        if (record.config_version == kConfigVersion) {
            write_back = !generic.is_object() || !generic.contains("config_version");
        } else {
            record = migrate_config(std::move(record), stamp);
            write_back = true;
        }
    }

    if (prompt_migrations_pending(record)) write_back = true;
    fold_legacy_languages(record);
    fold_legacy_keys_and_hotkeys(record);
    merge_provider_keys_from_nested_maps(record);
    ensure_default_mode_exists(record, stamp);
    ensure_default_commands_exist(record, stamp);
    reconcile_active_mode_after_load(record);
    run_builtin_prompt_migrations(record, stamp);
    apply_value_clamps(record);
    // A nest too deep for the readers was searched as raw text already.
    reconcile_critical_flags_from_disk(record, too_deep ? std::string_view() : raw);

    if (write_back) {
        manager.config_ = manager.prepared(std::move(record));
        if (auto w = manager.write(manager.config_); w)
            log::info(kConfigManagerLog, "Upgraded config persisted to disk.");
        else
            log::warn(kConfigManagerLog, "Could not persist upgraded config to disk: {}",
                      w.error().to_string());
    } else {
        manager.config_ = std::move(record);
    }
    return manager;
}

}  // namespace orvel::config
