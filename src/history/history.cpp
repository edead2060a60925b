/*
 * Writes finished dictations into `entries` and turns them back into the entries the windows show.
 * A save inserts the row first and applies the count and age limits afterwards, and both limits
 * end by removing vector rows whose entry is gone. The page and the search run the same SELECT and
 * share one row decoder, which depends on that statement's column order. Reads for the windows
 * borrow a kept connection, while saves and edits open their own. Context sources travel as JSON
 * text in one column, built and parsed by the functions near the end.
 */
#include "history/history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "config/paths.hpp"
#include "db/applications.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/legacy_import.hpp"
#include "history/recording.hpp"
#include "history/retention.hpp"
#include "history/timing.hpp"
#include "log/log.hpp"
#include "models/entry.hpp"

namespace orvel::history {
namespace {

using db::ColumnType;
using db::Connection;
using db::Statement;

// Answered by the index idx_history_listing alone (db/database.cpp), which
// holds exactly these columns: a column added here belongs there as well.
constexpr const char* kSelectHistory =
    "SELECT id, content, created_at, target_app, duration_ms, word_count, stt_latency_ms, "
    "stt_mode, dictation_language, session_mode, stt_provider, active_mode_id, active_mode_name, "
    "improve_active, context_sources, auto_activated, fidelity_flag, pipeline_timing FROM entries "
    "WHERE entry_type = 'history' ORDER BY created_at DESC LIMIT ?1 OFFSET ?2";

// The subquery picks the ids because the row limit has to apply to the oldest end of the history,
// and ?1 is the number of rows to remove, not the number to keep.
constexpr const char* kTrimOldest =
    "DELETE FROM entries WHERE id IN (\n"
    "                SELECT id FROM entries WHERE entry_type = 'history' ORDER BY created_at ASC "
    "LIMIT ?1\n"
    "            )";

// The comparison is strict, so a row dated exactly at the cutoff stays. ?1 is text, as created_at
// is, so the cutoff must be written in a form that sorts with the stored dates.
constexpr const char* kPruneOlder =
    "DELETE FROM entries WHERE entry_type = 'history' AND created_at < ?1";

// The braces take a column name, which SQL cannot bind as a parameter. Only fixed names from this
// code may go in, never input from outside.
constexpr const char* kNewestColumn =
    "SELECT {} FROM entries WHERE entry_type = 'history' ORDER BY created_at DESC LIMIT 1";

// The numbers ?1 to ?19 are matched by hand in replace_transcription_body, so a column added here
// shifts the binds there. The entry_type condition keeps an id that belongs to another kind of
// entry from being overwritten.
constexpr const char* kReplaceBody =
    "\n        UPDATE entries SET\n"
    "            content = ?1,\n"
    "            updated_at = ?2,\n"
    "            word_count = ?3,\n"
    "            stt_latency_ms = ?4,\n"
    "            stt_mode = ?5,\n"
    "            dictation_language = ?6,\n"
    "            session_mode = ?7,\n"
    "            stt_provider = ?8,\n"
    "            active_mode_id = ?9,\n"
    "            active_mode_name = ?10,\n"
    "            improve_active = ?11,\n"
    "            context_sources = ?12,\n"
    "            auto_activated = ?13,\n"
    "            pipeline_timing = ?14,\n"
    "            raw_stt = ?15,\n"
    "            fidelity_flag = ?16,\n"
    "            stt_replies = ?17,\n"
    "            stt_words = ?18\n"
    "        WHERE id = ?19 AND entry_type = 'history'\n"
    "        ";

// Gives "abc" for "  abc " and nothing for "   ", so a blank provider is stored as NULL and not as
// an empty string. Insert and replace both go through it and therefore agree.
std::optional<std::string> trimmed_provider(const std::string& provider) {
    auto t = text::trim(provider);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Keeps three states apart in the column: no value is bound as none, false as 0 and true as 1.
// as_flag is the way back.
std::optional<std::int64_t> flag(const std::optional<bool>& b) {
    if (!b) return std::nullopt;
    return *b ? 1 : 0;
}

// Looks for ids absent from the whole of `entries`, not just from history, so vectors of other
// entry types survive. It has to run after the rows are deleted, since before that their vectors
// are not orphans yet.
Result<void> delete_orphan_vectors(Connection& conn) {
    // Without the vector extension there is no vector table to tidy.
    if (!db::vec_table_usable(conn)) return {};
    auto st =
        conn.prepare("DELETE FROM vec_entries WHERE entry_id NOT IN (SELECT id FROM entries)");
    if (!st) return fail(st.error());
    return st->run();
}

// `col` is the zero-based position in the SELECT, so a text found in duration_ms reads "column 4:
// expected an integer".
Error column_error(int col, std::string_view expected) {
    return Error(fmt::format("column {}: expected {}", col, expected));
}

// Has three outcomes: NULL is a valid empty value, text is copied out of the statement, and
// another type is an error instead of being converted silently.
Result<std::optional<std::string>> text_col(const Statement& st, int col) {
    switch (st.type(col)) {
        case ColumnType::Null: return std::optional<std::string>{};
        case ColumnType::Text: return std::optional<std::string>(st.text(col));
        default: return fail(column_error(col, "text"));
    }
}

// Same contract as text_col for integers: NULL gives an empty optional, and a real or text value
// fails the read.
Result<std::optional<std::int64_t>> int_col(const Statement& st, int col) {
    switch (st.type(col)) {
        case ColumnType::Null: return std::optional<std::int64_t>{};
        case ColumnType::Integer: return std::optional<std::int64_t>(st.int64(col));
        default: return fail(column_error(col, "an integer"));
    }
}

// Out-of-range numbers become "no value" instead of wrapping round: -1 and 4294967296 both give
// none, while 4294967295 still fits.
std::optional<std::uint32_t> fit_u32(const std::optional<std::int64_t>& v) {
    if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// Any non-zero number counts as true, and NULL stays distinct from false.
std::optional<bool> as_flag(const std::optional<std::int64_t>& v) {
    if (!v) return std::nullopt;
    return *v != 0;
}

// Decodes into `e`, a default entry already in its place in the answer:
// building it elsewhere and moving it in cost more than the decoding.
Result<void> row_to_history_entry(const Statement& st, HistoryEntry& e) {
// The macro returns from the enclosing function on a wrong column type, and the do/while makes it
// one statement. `*v` is itself an optional, so NULL passes through as an empty target.
#define ORVEL_TEXT(col, target)                    \
    do {                                           \
        auto v = text_col(st, col);                \
        if (!v) return fail(std::move(v.error())); \
        target = std::move(*v);                    \
    } while (0)
#define ORVEL_INT(col, target)                     \
    do {                                           \
        auto v = int_col(st, col);                 \
        if (!v) return fail(std::move(v.error())); \
        target = *v;                               \
    } while (0)
    // Columns whose field is not a plain optional text are read into locals first, so that NULL
    // can leave the default alone or the value can be converted below.
    std::optional<std::string> id, content, created, session_mode, language, context;
    std::optional<std::int64_t> duration, words, latency, improve, auto_act, fidelity;
    // The numbers follow the column order of kSelectHistory, from 0 for id to 17 for
    // pipeline_timing. Inserting a column in the middle of the SELECT means renumbering everything
    // after it.
    ORVEL_TEXT(0, id);
    ORVEL_TEXT(1, content);
    ORVEL_TEXT(2, created);
    ORVEL_TEXT(3, e.target_app);
    ORVEL_INT(4, duration);
    ORVEL_INT(5, words);
    ORVEL_INT(6, latency);
    ORVEL_TEXT(7, e.stt_mode);
    ORVEL_TEXT(8, language);
    ORVEL_TEXT(9, session_mode);
    ORVEL_TEXT(10, e.stt_provider);
    ORVEL_TEXT(11, e.active_mode_id);
    ORVEL_TEXT(12, e.active_mode_name);
    ORVEL_INT(13, improve);
    ORVEL_TEXT(14, context);
    ORVEL_INT(15, auto_act);
    ORVEL_INT(16, fidelity);
    ORVEL_TEXT(17, e.pipeline_timing);
#undef ORVEL_TEXT
#undef ORVEL_INT
    // From here NULL means "keep the default of the entry": a NULL session_mode leaves "dictation"
    // and a NULL dictation_language leaves "auto".
    if (id) e.id = std::move(*id);
    if (content) e.text = std::move(*content);
    auto parsed = created ? parse_rfc3339(*created) : std::nullopt;
    // A missing or unreadable date does not fail the listing; the entry shows the current time
    // instead. Its place in the list still comes from the stored text, because SQL did the
    // sorting.
    e.created_at = parsed ? *parsed : now_utc();
    if (session_mode) e.mode = std::move(*session_mode);
    if (language) e.language = std::move(*language);
    e.duration_ms = fit_u32(duration);
    e.word_count = fit_u32(words);
    e.stt_latency_ms = fit_u32(latency);
    e.improve_active = as_flag(improve);
    e.context_sources = parse_context_sources_json(context);
    e.auto_activated = as_flag(auto_act);
    e.fidelity_flag = as_flag(fidelity);
    return {};
}

Result<std::vector<HistoryEntry>> list_history(Connection& conn, std::uint32_t limit,
                                               std::uint32_t offset) {
    auto st = conn.prepare(kSelectHistory);
    if (!st) return fail(st.error());
    st->bind(1, limit).bind(2, offset);
    std::vector<HistoryEntry> out;
    // The cap keeps a huge limit from reserving memory for rows that are unlikely to exist; the
    // vector can still grow past it.
    out.reserve(std::min<std::uint32_t>(limit, MAX_HISTORY_ROWS));
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        // The entry is added before it is decoded, so a failure leaves a half-filled one at the
        // end. That does no harm because the error is returned and the whole list dropped.
        if (auto r = row_to_history_entry(*st, out.emplace_back()); !r) return fail(r.error());
    }
}

// The overlay asks at every idle state: a borrowed connection, not a new one.
Result<std::optional<std::string>> newest_column(const char* column) {
    // The result has two levels: an error when the query failed, and an empty optional when there
    // is no history row or the column is NULL. The text is copied into a string before the
    // statement goes away.
    return db::with_read_connection([&](Connection& conn) -> Result<std::optional<std::string>> {
        auto st = conn.prepare(fmt::format(fmt::runtime(kNewestColumn), column));
        if (!st) return fail(st.error());
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row || st->is_null(0)) return std::optional<std::string>{};
        return std::optional<std::string>(st->text(0));
    });
}

}  // namespace

// Built from the same constants the queries use, so whoever examines these texts sees what really
// runs. "id" and "content" are the two columns newest_column is called with.
std::vector<std::string> date_ordered_statements() {
    return {kSelectHistory, kTrimOldest, kPruneOlder,
            fmt::format(fmt::runtime(kNewestColumn), "id"),
            fmt::format(fmt::runtime(kNewestColumn), "content")};
}

// Leaves out the two DELETE statements, which have to change the table and so cannot be answered
// from an index.
std::vector<std::string> listing_statements() {
    return {kSelectHistory, fmt::format(fmt::runtime(kNewestColumn), "id"),
            fmt::format(fmt::runtime(kNewestColumn), "content")};
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
nlohmann::ordered_json to_json(const HistoryEntry& e) {
    nlohmann::ordered_json j;
    j["id"] = e.id;
    j["text"] = e.text;
    j["created_at"] = format_rfc3339(e.created_at, UtcSuffix::Z);
    j["mode"] = e.mode;
    j["language"] = e.language;
    j["duration_ms"] = e.duration_ms ? nlohmann::ordered_json(*e.duration_ms) : nullptr;
    j["target_app"] = e.target_app ? nlohmann::ordered_json(*e.target_app) : nullptr;
    if (e.stt_mode) j["stt_mode"] = *e.stt_mode;
    if (e.word_count) j["word_count"] = *e.word_count;
    if (e.stt_latency_ms) j["stt_latency_ms"] = *e.stt_latency_ms;
    if (e.stt_provider) j["stt_provider"] = *e.stt_provider;
    if (e.active_mode_id) j["active_mode_id"] = *e.active_mode_id;
    if (e.active_mode_name) j["active_mode_name"] = *e.active_mode_name;
    if (e.improve_active) j["improve_active"] = *e.improve_active;
    // An empty list drops the key, so a reader cannot tell "no sources used" from "nothing
    // recorded".
    if (!e.context_sources.empty()) j["context_sources"] = e.context_sources;
    if (e.auto_activated) j["auto_activated"] = *e.auto_activated;
    if (e.fidelity_flag) j["fidelity_flag"] = *e.fidelity_flag;
    if (e.pipeline_timing) j["pipeline_timing"] = *e.pipeline_timing;
    return j;
}

namespace {

// One attempt at a save, which save_transcription may run twice. It therefore opens its own
// connection each time and takes everything from the request, which it leaves unchanged.
Result<std::string> insert_transcription(const SaveRequest& req) {
    std::string id = req.id.value_or(new_uuid_v4());
    // Read once and used for created_at, updated_at and the age limit, so the cutoff is measured
    // from the very moment stored in the row.
    const UtcTime now = now_utc();
    auto conn = db::open_db();
    if (!conn) return fail(conn.error());

    std::optional<std::string> display_name;
    // A missing or blank process name skips the lookup, and the row is saved without a display
    // name.
    if (req.target_app && !text::is_blank(*req.target_app)) {
        auto resolved = db::get_or_resolve_application(*conn, *req.target_app, req.target_app_path,
                                                       req.app_names);
        if (resolved) {
            display_name = std::move(resolved->display_name);
        } else {
            // The name cache is a convenience; the dictation is what matters.
            log::warn(HISTORY_LOG_TARGET, "Application name not resolved for history: {}",
                      resolved.error().to_string());
        }
    }

    models::Entry e;
    e.id = id;
    e.entry_type = "history";
    e.created_at = now;
    e.updated_at = now;
    e.sync_status = "pending";
    e.content = req.text;
    e.target_app = req.target_app;
    e.target_app_name = display_name;
    e.duration_ms = req.duration_ms;
    e.word_count = req.meta.word_count;
    e.stt_latency_ms = req.meta.stt_latency_ms;
    e.stt_mode = req.meta.stt_mode;
    e.dictation_language = req.meta.dictation_language;
    e.session_mode = req.meta.session_mode;
    e.stt_provider = trimmed_provider(req.meta.stt_provider);
    e.active_mode_id = req.meta.active_mode_id;
    e.active_mode_name = req.meta.active_mode_name;
    e.improve_active = req.meta.improve_active;
    e.context_sources = req.meta.context_sources;
    e.auto_activated = req.meta.auto_activated;
    e.pipeline_timing = req.meta.pipeline_timing;
    e.raw_stt = req.meta.raw_stt;
    e.fidelity_flag = req.meta.fidelity_flag;
    e.stt_replies = req.meta.stt_replies;
    e.stt_words = req.meta.stt_words;

    // The row and its vector stub stand or fall together.
    if (auto r = db::create_entry(*conn, e); !r) return fail(r.error());

    // Runs after the row is stored, so the count includes it. Trimming takes rows from the oldest
    // end by date.
    auto limits = db::with_write_transaction(*conn, [&]() -> Result<void> {
        if (auto r = trim_history_if_needed(*conn); !r) return r;
        return prune_history_by_retention_on_conn_at(*conn, req.history_retention_days, now);
    });
    if (!limits)
        log::warn(HISTORY_LOG_TARGET, "History limits not applied after save: {}",
                  limits.error().to_string());
    return id;
}

}  // namespace

Result<std::string> save_transcription(const SaveRequest& req) {
    auto id = insert_transcription(req);
    // Errors other than damage go straight back to the caller, as does success; only damage earns
    // a second attempt.
    if (id || !db::is_damage(id.error())) return id;
    // A file found damaged only now (a corrupt page the write reached): it is
    // moved aside like one found at start-up, and the dictation goes into the
    // new database instead of being lost.
    auto moved = db::set_aside_if_damaged(id.error());
    if (!moved) {
        log::warn(HISTORY_LOG_TARGET, "Damaged database not moved aside: {}",
                  moved.error().to_string());
        // `id` still holds the first error, so the caller learns why the save failed and not why
        // the move did.
        return id;
    }
    // Without an id in the request this attempt makes a fresh one, and that is the id returned. An
    // error here is final, as there is no third attempt.
    return insert_transcription(req);
}

Result<bool> replace_transcription_body(const std::string& id, const std::string& text,
                                        const HistorySaveMeta& m) {
    auto conn = db::open_db();
    if (!conn) return fail(conn.error());
    auto st = conn->prepare(kReplaceBody);
    if (!st) return fail(st.error());
    // Position numbers follow kReplaceBody. The three optional bools go through flag() to become
    // 0, 1 or NULL.
    st->bind(1, text)
        .bind(2, format_rfc3339(now_utc()))
        .bind(3, m.word_count)
        .bind(4, m.stt_latency_ms)
        .bind(5, m.stt_mode)
        .bind(6, m.dictation_language)
        .bind(7, m.session_mode)
        .bind(8, trimmed_provider(m.stt_provider))
        .bind(9, m.active_mode_id)
        .bind(10, m.active_mode_name)
        .bind(11, flag(m.improve_active))
        .bind(12, m.context_sources)
        .bind(13, flag(m.auto_activated))
        .bind(14, m.pipeline_timing)
        .bind(15, m.raw_stt)
        .bind(16, flag(m.fidelity_flag))
        .bind(17, m.stt_replies)
        .bind(18, m.stt_words)
        .bind(19, id);
    if (auto r = st->run(); !r) return fail(r.error());
    // SQLite counts rows matched by the UPDATE even when the new values equal the old ones, so
    // false means that no history row had the id.
    return conn->changes() > 0;
}

Result<void> patch_pipeline_insert_ms(const std::string& id, std::uint32_t insert_ms) {
    auto conn = db::open_db();
    if (!conn) return fail(conn.error());
    // The write lock comes first and the read is finished before the update:
    // an update under a still-open read must upgrade that read, which fails
    // at once ("database is locked") whenever another connection writes.
    auto tx = db::Transaction::begin(*conn, db::Transaction::Mode::Immediate);
    if (!tx) return fail(tx.error());
    std::string stored;
    {
        auto st = conn->prepare("SELECT pipeline_timing FROM entries WHERE id = ?1");
        if (!st) return fail(st.error());
        st->bind(1, id);
        auto row = st->step();
        if (!row) return fail(row.error());
        // Leaving here without a commit loses nothing, since nothing has been written yet. The
        // same holds for the early returns below, up to the update.
        if (!*row || st->is_null(0)) return {};
        stored = st->text(0);
    }
    if (text::is_blank(stored)) return {};
    auto timing = PipelineTiming::from_json(stored);
    if (!timing) return {};
    timing->set_insert_ms(insert_ms);
    auto json = timing->to_json();
    if (!json) return {};
    if (auto r = db::update_entry_pipeline_timing(*conn, id, *json); !r) return r;
    // The only path that commits, and the new timing text is not permanent before it.
    return tx->commit();
}

// Opens no transaction of its own. The save wraps it in one, so that the count, the deletion and
// the vector clean-up belong together.
Result<void> trim_history_if_needed(Connection& conn) {
    auto count = db::query_int64(conn, "SELECT COUNT(*) FROM entries WHERE entry_type = 'history'");
    if (!count) return fail(count.error());
    if (*count <= MAX_HISTORY_ROWS) return {};
    auto st = conn.prepare(kTrimOldest);
    if (!st) return fail(st.error());
    // With 1003 rows and a maximum of 1000 this binds 3, and the three oldest go. The early return
    // above guarantees a positive number, which matters because SQLite reads a negative LIMIT as
    // no limit.
    st->bind(1, *count - MAX_HISTORY_ROWS);
    if (auto r = st->run(); !r) return r;
    return delete_orphan_vectors(conn);
}

Result<void> prune_history_by_retention_on_conn(Connection& conn, std::uint32_t days) {
    return prune_history_by_retention_on_conn_at(conn, days, now_utc());
}

// Zero days means no age limit, not "delete everything". `now` is a parameter so that a save can
// pass the time it gave its row.
Result<void> prune_history_by_retention_on_conn_at(Connection& conn, std::uint32_t days,
                                                   UtcTime now) {
    if (days == 0) return {};
    auto st = conn.prepare(kPruneOlder);
    if (!st) return fail(st.error());
    st->bind(1, retention_cutoff_text(now, days));
    if (auto r = st->run(); !r) return r;
    return delete_orphan_vectors(conn);
}

void prune_history_on_startup(std::uint32_t days) {
    if (days == 0) return;
    auto conn = db::open_db();
    // A failure to open the database is folded into the same result as a failed prune, so one
    // warning covers both and start-up goes on.
    Result<void> r = conn ? prune_history_by_retention_on_conn(*conn, days)
                          : Result<void>(std::unexpected(conn.error()));
    if (!r)
        log::warn(HISTORY_LOG_TARGET, "History retention prune on startup failed: {}",
                  r.error().to_string());
}

Result<void> clear_history_rows(Connection& conn) {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    // Without the vector extension there are no vector rows to remove.
    if (db::vec_table_usable(conn)) {
        // Vector rows go first because the subquery finds them through the history rows; with the
        // order reversed it would match nothing and they would be left behind.
        if (auto r = conn.exec("DELETE FROM vec_entries WHERE entry_id IN (SELECT id FROM entries "
                               "WHERE entry_type = 'history')");
            !r)
            return r;
    }
    if (auto r = conn.exec("DELETE FROM entries WHERE entry_type = 'history'"); !r) return r;
    return tx->commit();
}

Result<std::vector<HistoryEntry>> get_history(std::optional<std::uint32_t> limit,
                                              std::optional<std::uint32_t> offset) {
    return db::with_read_connection([&](Connection& conn) {
        return list_history(conn, limit.value_or(DEFAULT_HISTORY_PAGE), offset.value_or(0));
    });
}

namespace {

// The cast matters where char is signed: the byte 0xC3 would be negative there and pass as ASCII.
bool is_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Touches only A to Z and ignores the locale, so it gives the same result on every machine.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` lower-cased holds `needle` (already lower-case). ASCII text
// is compared in place; other text goes through the full Unicode mapping.
bool contains_lowered(std::string_view text, std::string_view needle, bool needle_ascii) {
    // An ASCII needle is not enough for the short way, because some other characters lower-case to
    // ASCII letters, such as the Kelvin sign to "k". The text must be ASCII too.
    if (!needle_ascii || !is_ascii(text))
        return text::to_lower(text).find(needle) != std::string::npos;
    if (needle.size() > text.size()) return false;
    // Needs a needle that is not empty. search() ensures this by answering blank queries before it
    // gets here.
    const char first = needle.front();
    // For "Hello" and "ll" the start runs from 0 to 3. Starts 0 and 1 fail on the first letter,
    // and at 2 the inner loop brings k to 2, the needle's length, which is a match.
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (ascii_lower(text[i]) != first) continue;
        std::size_t k = 1;
        while (k < needle.size() && ascii_lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

Result<std::vector<HistoryEntry>> search_on(Connection& conn, const std::string& needle) {
    auto st = conn.prepare(kSelectHistory);
    if (!st) return fail(st.error());
    // Only the newest MAX_HISTORY_ROWS rows are looked at, so the limit bounds the rows scanned
    // and not the matches found.
    st->bind(1, MAX_HISTORY_ROWS).bind(2, std::int64_t{0});
    // The text is tested before the row is decoded: only matches are built.
    const bool needle_ascii = is_ascii(needle);
    std::vector<HistoryEntry> out;
    // Growing by doubling moved every entry found so far, ten times over.
    out.reserve(MAX_HISTORY_ROWS);
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        const auto type = st->type(1);
        if (type == ColumnType::Null) continue;  // an empty text holds no needle
        if (type == ColumnType::Text && !contains_lowered(st->text(1), needle, needle_ascii))
            continue;
        // A text of the wrong type fails here as the page's decoding does.
        if (auto r = row_to_history_entry(*st, out.emplace_back()); !r) return fail(r.error());
    }
}

}  // namespace

Result<std::vector<HistoryEntry>> search(std::string_view query) {
    // Trimmed and lower-cased once here, as contains_lowered lower-cases only the text and expects
    // the needle to be ready.
    const std::string needle = text::to_lower(text::trim(query));
    if (needle.empty()) return get_history(static_cast<std::uint32_t>(MAX_HISTORY_ROWS), 0);
    return db::with_read_connection([&](Connection& conn) { return search_on(conn, needle); });
}

// Drops the difference between "no history" and "could not read"; both come back as none.
std::optional<std::string> peek_last_history_id() {
    auto id = newest_column("id");
    if (!id) return std::nullopt;
    return *id;
}

std::optional<std::string> peek_last_history_text_preview(std::size_t max_chars) {
    auto content = newest_column("content");
    if (!content || !*content) return std::nullopt;
    auto t = text::trim(**content);
    if (t.empty()) return std::nullopt;
    // Counts characters and not bytes, so a cut does not split a UTF-8 sequence. The ellipsis
    // comes on top of the limit: with 5, "Hello" is returned whole and "Hello world" becomes
    // "Hello…", six characters.
    if (text::char_count(t) <= max_chars) return std::string(t);
    return std::string(text::first_chars(t, max_chars)) + "\u2026";
}

// A used source is recorded even when all its texts are missing or blank, with an empty text, so
// the record still shows that it was used. An unused one adds nothing.
void push_source(std::vector<ContextSourceSnap>& list, std::string_view id, bool used,
                 std::initializer_list<const std::optional<std::string>*> texts) {
    if (!used) return;
    std::string joined;
    for (const auto* t : texts) {
        if (!t || !*t) continue;
        auto trimmed = text::trim(**t);
        if (trimmed.empty()) continue;
        // Separates the parts with a blank line, and only once something has been added, so a
        // missing app name leaves no gap before the app text.
        if (!joined.empty()) joined += "\n\n";
        joined += trimmed;
    }
    list.push_back({std::string(id), std::move(joined)});
}

std::optional<std::string> context_sources_json(bool enabled, const llm::CapturedContext& c,
                                                const ContextSourceFlags& used) {
    if (!enabled) return std::nullopt;
    std::vector<ContextSourceSnap> list;
    // The flag positions are fixed by ContextSourceFlags, and the calls set the order in the
    // stored array. The app source is the only one that joins two texts.
    push_source(list, "app", used[0], {&c.app_name, &c.app_text});
    push_source(list, "field", used[1], {&c.field_text});
    push_source(list, "clipboard", used[2], {&c.clipboard_text});
    push_source(list, "selection", used[3], {&c.selected_text});
    push_source(list, "system", used[4], {&c.system_info});
    if (list.empty()) return std::nullopt;
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    // Each inner pair starts with a string, so the JSON library builds an object with the keys id
    // and text and not a nested array.
    for (const auto& s : list) arr.push_back({{"id", s.id}, {"text", s.text}});
    try {
        // dump() throws on text that is not valid UTF-8, which captured text may contain. The
        // fallback "[]" is valid JSON that parses back to no sources, so the dictation can still
        // be saved.
        return arr.dump();
    } catch (const nlohmann::json::exception&) {
        return std::string("[]");
    }
}

// Accepts two shapes, an array of objects with id and text, or an array of plain id strings.
// Anything else gives an empty list and no error, so a bad record cannot break the listing.
std::vector<ContextSourceSnap> parse_context_source_snaps(const std::optional<std::string>& text) {
    std::vector<ContextSourceSnap> out;
    if (!text || text::is_blank(*text)) return out;
    auto parsed = parse_json_strict(text::trim(*text));
    if (!parsed || !parsed->is_array()) return out;
    // The first pass only checks. One element of the wrong form rules out the object shape for the
    // whole array, so no half-read list is returned. A missing text is allowed, a text that is not
    // a string is not.
    bool objects = true;
    for (const auto& v : *parsed) {
        const auto* id = json_read::member(v, "id");
        const auto* t = json_read::member(v, "text");
        if (!v.is_object() || !id || !id->is_string() || (t && !t->is_string())) {
            objects = false;
            break;
        }
    }
    if (objects) {
        for (const auto& v : *parsed) {
            // Indexing a const JSON object needs the key to exist, and the pass above has made
            // sure that it does.
            ContextSourceSnap s{v["id"].get<std::string>(), ""};
            if (const auto* t = json_read::member(v, "text"); t && t->is_string())
                s.text = t->get<std::string>();
            if (!text::is_blank(s.id)) out.push_back(std::move(s));
        }
        return out;
    }
    // A mixed array such as ["app", {"id": "field"}] fails both checks and ends here with nothing.
    // The loop after this can then read each element as a string.
    for (const auto& v : *parsed) {
        if (!v.is_string()) return {};
    }
    for (const auto& v : *parsed) {
        const auto s = v.get<std::string>();
        if (!text::is_blank(s)) out.push_back({s, ""});
    }
    return out;
}

// The listing needs only the ids, so the captured texts are dropped and the order is kept.
std::vector<std::string> parse_context_sources_json(const std::optional<std::string>& text) {
    std::vector<std::string> ids;
    for (auto& s : parse_context_source_snaps(text)) ids.push_back(std::move(s.id));
    return ids;
}

Result<void> delete_all_persisted_data() {
    // Found before anything is closed or deleted, so a failure here leaves all data as it was.
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    std::error_code ec;
    // The WAL files go with the database: a stale log replayed into a later
    // data.db would corrupt it. No connection may stay open on them.
    db::close_kept_connections();
    // The error_code form of remove does not throw, and a file that does not exist is no error to
    // it, so journals that may not be there can be listed.
    for (const char* name : {"data.db", "data.db-wal", "data.db-shm", "data.db-journal",
                             "history.db", ".key", "history.json"})
        std::filesystem::remove(*dir / name, ec);
    (void)recording::delete_all();
    log::info(HISTORY_LOG_TARGET, "Deleted all history data (unified, legacy, key, JSON)");
    return {};
}

}  // namespace orvel::history
