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

// history.json -> history.db, in one transaction. Returns what kept the file.
std::optional<std::string> import_json(const fs::path& dir, LegacyImportReport& report) {
    const fs::path json_path = dir / "history.json";
    std::error_code ec;
    if (!fs::exists(json_path, ec)) return std::nullopt;
    report.json_found = true;

    auto legacy = open_legacy_db();
    if (!legacy) return "history.db: " + legacy.error().message();
    auto count = db::query_int64(*legacy, "SELECT COUNT(*) FROM history");
    if (!count) return "history.db: " + count.error().message();
    if (*count > 0) return std::nullopt;  // not empty: history.db is imported first

    auto text = read_regular_file(json_path, kMaxLegacyHistoryBytes);
    if (!text) {
        if (text.error().cause_as<FileRefusal>())
            return set_history_json_aside(json_path,
                                          fmt::format("is refused ({})", text.error().message()));
        return "history.json could not be read: " + text.error().message();
    }
    if (json_nesting_exceeds(*text, config::kMaxConfigNesting))
        return set_history_json_aside(
            json_path, fmt::format("is nested deeper than {} levels", config::kMaxConfigNesting));
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return "history.json is not valid JSON";
    if (!doc.is_object() || !doc.contains("entries") || !doc["entries"].is_array())
        return "history.json holds no \"entries\" list";

    std::vector<JsonRow> rows;
    for (const auto& el : doc["entries"]) {
        if (!el.is_object()) continue;  // carries none of the fields
        rows.push_back({string_or(el, "id", ""), string_or(el, "text", ""),
                        string_or(el, "created_at", format_rfc3339(now_utc())),
                        string_or(el, "mode", "cloud"), string_or(el, "language", "auto")});
    }

    auto key = ensure_key();
    if (!key) return key.error().message();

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
    if (!r) return "history.db: " + r.error().message();
    report.json_rows = rows.size();
    fs::remove(json_path, ec);
    report.json_imported = true;
    log::info(HISTORY_LOG_TARGET, "Migrated history from JSON to legacy SQLite");
    return std::nullopt;
}

struct LegacyRow {
    std::string id;
    std::vector<std::uint8_t> blob;
    std::string created_at;
};

// Deletes the given ids from history.db in one transaction; the problem, or
// empty text.
std::string forget_imported_rows(const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    auto legacy = open_legacy_db();
    if (!legacy) return legacy.error().message();
    auto r = db::with_write_transaction(*legacy, [&]() -> Result<void> {
        auto st = legacy->prepare("DELETE FROM history WHERE id = ?1");
        if (!st) return fail(st.error());
        for (const auto& id : ids) {
            st->reset();
            st->bind(1, id);
            if (auto w = st->run(); !w) return w;
        }
        return {};
    });
    return r ? std::string() : r.error().message();
}

// history.db -> data.db, in one transaction. Returns what kept the sources.
std::optional<std::string> import_legacy_db(const fs::path& dir, LegacyImportReport& report) {
    const fs::path legacy_path = dir / "history.db";
    std::error_code ec;
    if (!fs::exists(legacy_path, ec)) return std::nullopt;
    report.legacy_db_found = true;

    auto conn = db::open_db();
    if (!conn) return "data.db: " + conn.error().message();
    auto key = load_key();

    std::vector<LegacyRow> rows;
    {
        auto legacy = open_legacy_db();
        if (!legacy) return "history.db: " + legacy.error().message();
        auto st = legacy->prepare(
            "SELECT id, text_blob, created_at FROM history ORDER BY created_at ASC");
        if (!st) return "history.db: " + st.error().message();
        while (true) {
            auto row = st->step();
            if (!row) return "history.db: " + row.error().message();
            if (!*row) break;
            rows.push_back({st->text(0), st->blob(1), st->text(2)});
        }
    }

    std::size_t imported = 0, undecryptable = 0;
    std::string why;
    std::vector<std::string> in_data_db;  // legacy ids whose row data.db now holds
    // In pieces: the import runs beside a live program, whose dictations must
    // get their turn at data.db; a piece already in needs no second import.
    constexpr std::size_t kRowsPerPiece = 2000;
    Result<void> r;
    for (std::size_t first = 0; r && first < rows.size(); first += kRowsPerPiece) {
        const std::size_t last = std::min(rows.size(), first + kRowsPerPiece);
        r = db::with_write_transaction(*conn, [&]() -> Result<void> {
            auto exists = conn->prepare("SELECT 1 FROM entries WHERE id = ?1");
            if (!exists) return fail(exists.error());
            for (std::size_t i = first; i < last; ++i) {
                const auto& row = rows[i];
                // Already there: an earlier start imported it; never import twice.
                exists->reset();
                exists->bind(1, row.id);
                auto found = exists->step();
                if (!found) return fail(found.error());
                if (*found) {
                    in_data_db.push_back(row.id);
                    continue;
                }
                Result<std::string> text = key ? decrypt(row.blob, *key) : fail(key.error());
                if (!text) {
                    // Not imported as an empty entry: the text is still in history.db
                    // and comes over once the right key is back.
                    ++undecryptable;
                    if (why.empty()) why = text.error().message();
                    continue;
                }
                models::Entry e;
                e.id = row.id;
                e.entry_type = "history";
                e.sync_status = "pending";
                e.content = std::move(*text);
                auto t = parse_rfc3339(row.created_at);
                e.created_at = t ? *t : now_utc();
                e.updated_at = e.created_at;
                if (auto w = db::insert_entry(*conn, e); !w) return w;
                if (auto w = db::insert_embedding_stub(*conn, e.id); !w) return w;
                in_data_db.push_back(e.id);
                ++imported;
            }
            return {};
        });
    }
    if (!r) return "data.db: " + r.error().message();
    report.legacy_rows_imported = imported;
    report.legacy_rows_undecryptable = undecryptable;
    if (undecryptable > 0) {
        // history.db stays for the rows that did not decrypt. The rows data.db
        // now holds leave it, so that a history entry the user (or the
        // retention) deletes later is not brought back at the next start.
        if (auto p = forget_imported_rows(in_data_db); !p.empty()) {
            log::warn(HISTORY_LOG_TARGET, "Imported legacy rows stay in history.db: {}", p);
        }
        return fmt::format("{} legacy history row(s) could not be decrypted ({})", undecryptable,
                           why);
    }
    // Every row is in data.db now: the old store and its key can go.
    fs::remove(legacy_path, ec);
    fs::remove(dir / "history.db-journal", ec);
    if (auto key_path = get_key_path()) fs::remove(*key_path, ec);
    report.legacy_db_imported = true;
    log::info(HISTORY_LOG_TARGET, "Migrated legacy history.db to unified data.db");
    return std::nullopt;
}

}  // namespace

LegacyImportReport migrate_legacy_history() {
    LegacyImportReport report;
    auto dir = config::get_orvel_dir();
    if (!dir) {
        report.problems.push_back(dir.error().message());
        return report;
    }
    // A second round carries history.json over in the same start when it was
    // waiting behind a non-empty history.db that the first round imported.
    for (int round = 0; round < 2; ++round) {
        if (auto p = import_json(*dir, report)) {
            report.problems.push_back(*p);
            log::warn(HISTORY_LOG_TARGET, "Legacy history.json kept: {}", *p);
        }
        if (auto p = import_legacy_db(*dir, report)) {
            report.problems.push_back(*p);
            log::warn(HISTORY_LOG_TARGET, "Legacy history.db and .key kept: {}", *p);
            break;
        }
        std::error_code ec;
        if (!report.legacy_db_imported || !fs::exists(*dir / "history.json", ec)) break;
    }
    return report;
}

}  // namespace orvel::history
