#include "history/legacy_import.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>

#include "common/private_files.hpp"
#include "common/rfc3339.hpp"
#include "common/uuid.hpp"
#include "config/paths.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/legacy_crypto.hpp"
#include "log/log.hpp"

namespace orvel::history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct JsonRow {
    std::string id, text, created_at, mode, language;
};

std::string string_or(const json& obj, const char* key, std::string fallback) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// "20250102T030405Z"
std::string history_json_stamp() {
    const auto t = std::chrono::time_point_cast<std::chrono::seconds>(now_utc());
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

bool history_json_name_taken(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A history.json no start could ever import (a FIFO, a device, a file far
// too large or too deep) is renamed, never read, so that it costs nothing
// at the next start and its content stays for the user.
std::string set_history_json_aside(const fs::path& json_path, const std::string& why) {
    const std::string base = json_path.filename().string() + ".corrupt-" + history_json_stamp();
    fs::path kept = json_path.parent_path() / base;
    for (int n = 2; history_json_name_taken(kept); ++n)
        kept = json_path.parent_path() / fmt::format("{}-{}", base, n);
    if (::rename(json_path.c_str(), kept.c_str()) != 0) {
        const std::string err = std::error_code(errno, std::generic_category()).message();
        return fmt::format("history.json {}; it could not be set aside: {}", why, err);
    }
    log::warn(HISTORY_LOG_TARGET, "Legacy history.json {}; it was kept as {}", why, kept.string());
    return fmt::format("history.json {}; kept as {}", why, kept.string());
}

// What a step did. A step that failed ends the migration for this start; a
// source kept because it holds nothing the step can take (a history.json
// that is no list of entries) is no failure.
struct StepOutcome {
    std::optional<std::string> kept;  // what kept the source, also logged
    bool failed = false;
};

StepOutcome kept_for(std::string why) {
    return {std::move(why), false};
}
StepOutcome failed_with(std::string why) {
    return {std::move(why), true};
}

// history.json -> history.db, in one transaction.
StepOutcome import_json(const fs::path& dir, LegacyImportReport& report) {
    const fs::path json_path = dir / "history.json";
    std::error_code ec;
    if (!fs::exists(json_path, ec)) return {};
    report.json_found = true;

    auto legacy = open_legacy_db();
    if (!legacy) return failed_with("history.db: " + legacy.error().message());
    auto count = db::query_int64(*legacy, "SELECT COUNT(*) FROM history");
    if (!count) return failed_with("history.db: " + count.error().message());
    if (*count > 0) return {};  // not empty: history.db is imported first

    auto text = read_regular_file(json_path, kMaxLegacyHistoryBytes);
    if (!text) {
        if (text.error().cause_as<FileRefusal>())
            return kept_for(set_history_json_aside(
                json_path, fmt::format("is refused ({})", text.error().message())));
        return failed_with("history.json could not be read: " + text.error().message());
    }
    if (json_nesting_exceeds(*text, config::kMaxConfigNesting))
        return kept_for(set_history_json_aside(
            json_path, fmt::format("is nested deeper than {} levels", config::kMaxConfigNesting)));
    // No entries to take: the file stays unread for the user, never deleted.
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return kept_for("history.json is not valid JSON");
    if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_array())
        return kept_for("history.json holds no \"entries\" list");

    std::vector<JsonRow> rows;
    for (const auto& el : doc["entries"]) {
        if (!el.is_object()) continue;  // carries none of the fields
        rows.push_back({string_or(el, "id", ""), string_or(el, "text", ""),
                        string_or(el, "created_at", format_rfc3339(now_utc())),
                        string_or(el, "mode", "cloud"), string_or(el, "language", "auto")});
    }

    auto key = ensure_key();
    if (!key) return failed_with(key.error().message());

    auto r = db::with_write_transaction(*legacy, [&]() -> Result<void> {
        auto st = legacy->prepare(
            "INSERT OR IGNORE INTO history (id, text_blob, created_at, mode, language, "
            "duration_ms)\n             VALUES (?1, ?2, ?3, ?4, ?5, NULL)");
        if (!st) return fail(st.error());
        for (auto& row : rows) {
            auto blob = encrypt(row.text, *key);
            if (!blob) return fail(blob.error());
            bool fresh_id = row.id.empty();
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (fresh_id) row.id = new_uuid_v4();
                st->reset();
                st->bind(1, row.id)
                    .bind_blob(2, *blob)
                    .bind(3, row.created_at)
                    .bind(4, row.mode)
                    .bind(5, row.language);
                if (auto w = st->run(); !w) return w;
                if (legacy->changes() > 0) break;
                // The file repeats an id: keep the second dictation under a new one.
                fresh_id = true;
            }
        }
        return {};
    });
    if (!r) return failed_with("history.db: " + r.error().message());
    report.json_rows = rows.size();
    fs::remove(json_path, ec);
    report.json_imported = true;
    log::info(HISTORY_LOG_TARGET, "Migrated history from JSON to legacy SQLite");
    return {};
}

struct LegacyRow {
    std::string id;
    std::vector<std::uint8_t> blob;
    std::string created_at;
};

// A free name beside `path` for it kept as "<name>.<what>-<UTC time>".
fs::path aside_name(const fs::path& path, std::string_view what, const std::string& stamp) {
    const std::string base = fmt::format("{}.{}-{}", path.filename().string(), what, stamp);
    fs::path kept = path.parent_path() / base;
    for (int n = 2; history_json_name_taken(kept); ++n)
        kept = path.parent_path() / fmt::format("{}-{}", base, n);
    return kept;
}

// history.db, its journal and the key, renamed together: rows that did not
// decrypt keep their text there for a key that may come back.
std::string set_legacy_store_aside(const fs::path& dir, LegacyImportReport& report) {
    const std::string stamp = history_json_stamp();
    const fs::path legacy_path = dir / "history.db";
    const fs::path kept = aside_name(legacy_path, "undecrypted", stamp);
    if (::rename(legacy_path.c_str(), kept.c_str()) != 0)
        return fmt::format("history.db could not be set aside: {}",
                           std::error_code(errno, std::generic_category()).message());
    std::error_code ec;
    const fs::path journal = dir / "history.db-journal";
    if (fs::exists(journal, ec)) {
        fs::path kept_journal = kept;
        kept_journal += "-journal";
        ::rename(journal.c_str(), kept_journal.c_str());
    }
    report.legacy_db_kept_as = kept;
    if (auto key_path = get_key_path(); key_path && fs::exists(*key_path, ec)) {
        const fs::path kept_key = aside_name(*key_path, "undecrypted", stamp);
        if (::rename(key_path->c_str(), kept_key.c_str()) == 0)
            report.legacy_key_kept_as = kept_key;
    }
    return {};
}

// history.db -> data.db, in one transaction, while data.db held no history
// when this start's migration began (`data_history_before`, counted by the
// first call). Rows that do not decrypt come over with empty text; the old
// store and its key are then kept aside, not deleted.
StepOutcome import_legacy_db(const fs::path& dir, std::optional<bool>& data_history_before,
                             LegacyImportReport& report) {
    const fs::path legacy_path = dir / "history.db";
    std::error_code ec;
    if (!fs::exists(legacy_path, ec)) return {};
    report.legacy_db_found = true;

    auto conn = db::open_db();
    if (!conn) return failed_with("data.db: " + conn.error().message());
    if (!data_history_before) {
        auto count =
            db::query_int64(*conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'");
        if (!count) return failed_with("data.db: " + count.error().message());
        data_history_before = *count > 0;
    }
    // One-time in effect: once data.db has history of its own, the old store
    // stays where it is, imported by no later start.
    if (*data_history_before) return kept_for("data.db already holds history");

    // A key file that is missing or of another size is read as no key, never
    // replaced: every row then comes over without its text.
    auto key = load_key();

    std::vector<LegacyRow> rows;
    {
        auto legacy = open_legacy_db();
        if (!legacy) return failed_with("history.db: " + legacy.error().message());
        auto st = legacy->prepare(
            "SELECT id, text_blob, created_at FROM history ORDER BY created_at ASC");
        if (!st) return failed_with("history.db: " + st.error().message());
        while (true) {
            auto row = st->step();
            if (!row) return failed_with("history.db: " + row.error().message());
            if (!*row) break;
            rows.push_back({st->text(0), st->blob(1), st->text(2)});
        }
    }

    std::size_t imported = 0, undecryptable = 0;
    std::string why;
    // All or nothing: a failure leaves data.db without any of these rows, so
    // the next start finds it as empty as this one did and tries again.
    auto r = db::with_write_transaction(*conn, [&]() -> Result<void> {
        for (const auto& row : rows) {
            Result<std::string> text = key ? decrypt(row.blob, *key) : fail(key.error());
            if (!text) {
                ++undecryptable;
                if (why.empty()) why = text.error().message();
            }
            models::Entry e;
            e.id = row.id;
            e.entry_type = "history";
            e.sync_status = "pending";
            e.content = text ? std::move(*text) : std::string();
            auto t = parse_rfc3339(row.created_at);
            e.created_at = t ? *t : now_utc();
            e.updated_at = e.created_at;
            if (auto w = db::insert_entry(*conn, e); !w) return w;
            if (auto w = db::insert_embedding_stub(*conn, e.id); !w) return w;
            ++imported;
        }
        return {};
    });
    if (!r) return failed_with("data.db: " + r.error().message());
    report.legacy_rows_imported += imported;
    report.legacy_rows_undecryptable += undecryptable;
    report.legacy_db_imported = true;
    if (undecryptable > 0) {
        const std::string problem = set_legacy_store_aside(dir, report);
        const std::string where =
            problem.empty() ? "kept as " + report.legacy_db_kept_as.string() : problem;
        log::info(HISTORY_LOG_TARGET, "Migrated legacy history.db to unified data.db");
        return kept_for(fmt::format(
            "{} legacy history row(s) could not be decrypted ({}) and came over without their "
            "text; history.db {}",
            undecryptable, why, where));
    }
    // Every row is in data.db now: the old store and its key can go.
    fs::remove(legacy_path, ec);
    fs::remove(dir / "history.db-journal", ec);
    if (auto key_path = get_key_path()) fs::remove(*key_path, ec);
    log::info(HISTORY_LOG_TARGET, "Migrated legacy history.db to unified data.db");
    return {};
}

}  // namespace

LegacyImportReport migrate_legacy_history() {
    LegacyImportReport report;
    auto dir = config::get_orvel_dir();
    if (!dir) {
        report.problems.push_back(dir.error().message());
        return report;
    }
    std::optional<bool> data_history_before;
    // A second round carries history.json over in the same start when it was
    // waiting behind a non-empty history.db that the first round imported:
    // left for the next start, it would find data.db holding history and stay
    // in the old store for good.
    for (int round = 0; round < 2; ++round) {
        const auto json = import_json(*dir, report);
        if (json.kept) {
            report.problems.push_back(*json.kept);
            log::warn(HISTORY_LOG_TARGET, "Legacy history.json kept: {}", *json.kept);
        }
        // A failed first step keeps history.json for the next start, and the
        // second step waits with it.
        if (json.failed) break;
        const auto legacy = import_legacy_db(*dir, data_history_before, report);
        if (legacy.kept) {
            report.problems.push_back(*legacy.kept);
            log::warn(HISTORY_LOG_TARGET, "Legacy history.db: {}", *legacy.kept);
        }
        std::error_code ec;
        if (legacy.failed || !report.legacy_db_imported || !fs::exists(*dir / "history.json", ec))
            break;
    }
    return report;
}

}  // namespace orvel::history
