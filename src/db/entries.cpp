/*
 * Stores, changes, deletes and finds rows of the entries table, along with their rows in
 * vec_entries and the record of deletions in sync_pending_deletes. Creating and deleting an entry
 * go through with_write_transaction, which joins a transaction already open on the connection, so
 * these functions can be called from inside a larger one. When the vector table cannot be used,
 * entries are still written and deleted, and only search_similar reports an error. An update first
 * inspects the stored row, so that text the row mapping could not read is not overwritten by the
 * value shown in its place.
 */
#include "db/entries.hpp"

#include <fmt/format.h>

#include "db/database.hpp"
#include "db/entry_row.hpp"
#include "db/vec_extension.hpp"

namespace orvel::db {
namespace {

std::optional<std::string> time_text(const std::optional<UtcTime>& t) {
    if (!t) return std::nullopt;
    return format_rfc3339(*t);
}

// Keeps three states apart: an absent value stays absent, false becomes 0 and true becomes 1.
std::optional<std::int64_t> flag(const std::optional<bool>& b) {
    if (!b) return std::nullopt;
    return *b ? 1 : 0;
}

// Widening to 64 bits keeps the whole unsigned range: 4294967295 stays positive.
std::optional<std::int64_t> num(const std::optional<std::uint32_t>& v) {
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// Gives the vector as JSON text for vec_f32; three dimensions would give "[0.0,0.0,0.0]".
std::string zero_vector_json() {
    std::string out = "[";
    for (int i = 0; i < EMBEDDING_DIMENSIONS; ++i) out += i ? ",0.0" : "0.0";
    out += "]";
    return out;
}

// Steps the statement to its end. The first failing step or row ends the whole call with that
// error, and the entries gathered so far are dropped. The statement must select ENTRY_SELECT_LIST,
// the list get_entry also uses with row_to_entry.
Result<std::vector<Entry>> collect(Statement& st) {
    std::vector<Entry> out;
    while (true) {
        auto row = st.step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        auto e = row_to_entry(st);
        if (!e) return fail(e.error());
        out.push_back(std::move(*e));
    }
}

// What the stored row holds where the row mapping had to show a stand-in.
struct UnreadableStored {
    bool created_at = false, updated_at = false, attachments = false, tags = false,
         subtasks = false, due_date = false, reminder_at = false;
    // These times mean something only when the matching flag above is set.
    UtcTime created_shown{}, updated_shown{};
};

// Decodes the raw columns again, because an Entry alone cannot tell an empty value from one that
// could not be read. The flags let update_entry_with_sync_flag keep the stored text.
Result<UnreadableStored> find_unreadable(Connection& conn, const std::string& id) {
    UnreadableStored u;
    auto st = conn.prepare(
        "SELECT created_at, updated_at, attachments, tags, subtasks, due_date, reminder_at "
        "FROM entries WHERE id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return fail(row.error());
    // With no such row no flag is set; the update that follows then matches nothing and reports
    // false.
    if (!*row) return u;
    auto text_of = [&](int col) -> std::optional<std::string> {
        if (st->type(col) != ColumnType::Text) return std::nullopt;
        return st->text(col);
    };
    auto created = text_of(0), updated = text_of(1);
    auto c = created ? parse_rfc3339(*created) : std::nullopt;
    auto up = updated ? parse_rfc3339(*updated) : std::nullopt;
    // Only text that fails to parse is flagged; a created_at of another column type leaves the
    // flag unset.
    if (created && !c) {
        u.created_at = true;
        u.created_shown = created_at_substitute();
    }
    if (updated && !up) {
        u.updated_at = true;
        // This substitute depends on the parsed created_at, which is empty when that column is
        // unreadable too, so created_at has to be parsed first.
        u.updated_shown = updated_at_substitute(c);
    }
    // NULL is a valid way to store no list and is not flagged. Any other non-text value counts as
    // unreadable, as does text that does not decode.
    auto bad_list = [&](int col) {
        if (st->type(col) == ColumnType::Null) return false;
        auto t = text_of(col);
        return !t || !decode_string_list(*t);
    };
    u.attachments = bad_list(2);
    u.tags = bad_list(3);
    // For these three optional columns only text that fails to decode is flagged; NULL or another
    // column type is not.
    if (auto s = text_of(4)) u.subtasks = !decode_subtasks(*s);
    if (auto d = text_of(5)) u.due_date = !parse_rfc3339(*d);
    if (auto r = text_of(6)) u.reminder_at = !parse_rfc3339(*r);
    return u;
}

// The same three types are spelled out in the query of list_entries_pending_sync. Both must change
// together, or entries would be marked pending and never listed.
bool is_synced_type(const std::string& type) {
    return type == "note" || type == "task" || type == "snippet";
}

}  // namespace

// Runs fn so that its writes take effect together. A failure in fn returns before the commit.
Result<void> with_write_transaction(Connection& conn, const std::function<Result<void>()>& fn) {
    // Autocommit is off while a transaction is open, and SQLite does not allow a second BEGIN. fn
    // then runs as part of the outer transaction, whose owner decides on commit or rollback, also
    // after an error from here.
    if (!sqlite3_get_autocommit(conn.raw())) return fn();
    // Immediate mode takes the write lock at the start, so what fn reads cannot be changed by
    // another connection before fn writes.
    auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
    if (!tx) return fail(tx.error());
    if (auto r = fn(); !r) return r;
    return tx->commit();
}

// Writes only the entries row, with sync_status as given; create_entry adds the vector row. The
// bind numbers follow the order of the column list, so a new column needs its place in the list,
// in VALUES and in the binds.
Result<void> insert_entry(Connection& conn, const Entry& e) {
    auto st = conn.prepare(
        "INSERT INTO entries (id, entry_type, created_at, updated_at, sync_status, title, content, "
        "attachments, tags, color, is_pinned, priority, due_date, subtasks, is_completed, "
        "reminder_at, rrule, archived_at, deleted_at, target_app, target_app_name, duration_ms, "
        "word_count, stt_latency_ms, stt_mode, dictation_language, session_mode, stt_provider, "
        "note_order, active_mode_id, active_mode_name, improve_active, context_sources, "
        "auto_activated, pipeline_timing, raw_stt, fidelity_flag, stt_replies, stt_words) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
        "?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, "
        "?38, ?39)");
    if (!st) return fail(st.error());
    std::optional<std::int64_t> priority;
    if (e.priority) priority = *e.priority;
    st->bind(1, e.id)
        .bind(2, e.entry_type)
        .bind(3, format_rfc3339(e.created_at))
        .bind(4, format_rfc3339(e.updated_at))
        .bind(5, e.sync_status)
        .bind(6, e.title)
        .bind(7, e.content)
        .bind(8, encode_string_list(e.attachments))
        .bind(9, encode_string_list(e.tags))
        .bind(10, e.color)
        .bind(11, e.is_pinned)
        .bind(12, priority)
        .bind(13, time_text(e.due_date))
        .bind(14, encode_subtasks(e.subtasks))
        .bind(15, flag(e.is_completed))
        .bind(16, time_text(e.reminder_at))
        .bind(17, e.rrule)
        .bind(18, time_text(e.archived_at))
        .bind(19, time_text(e.deleted_at))
        .bind(20, e.target_app)
        .bind(21, e.target_app_name)
        .bind(22, num(e.duration_ms))
        .bind(23, num(e.word_count))
        .bind(24, num(e.stt_latency_ms))
        .bind(25, e.stt_mode)
        .bind(26, e.dictation_language)
        .bind(27, e.session_mode)
        .bind(28, e.stt_provider)
        .bind(29, e.note_order)
        .bind(30, e.active_mode_id)
        .bind(31, e.active_mode_name)
        .bind(32, flag(e.improve_active))
        .bind(33, e.context_sources)
        .bind(34, flag(e.auto_activated))
        .bind(35, e.pipeline_timing)
        .bind(36, e.raw_stt)
        .bind(37, flag(e.fidelity_flag))
        .bind(38, e.stt_replies)
        .bind(39, e.stt_words);
    return st->run();
}

Result<void> insert_embedding_stub(Connection& conn, const std::string& entry_id) {
    // Having no vector table counts as success, so that an entry can be saved without one.
    if (!vec_table_usable(conn)) return {};
    // Built once per process, since the text is the same for every entry.
    static const std::string zeros = zero_vector_json();
    auto insert = [&]() -> Result<void> {
        auto st =
            conn.prepare("INSERT INTO vec_entries (entry_id, embedding) VALUES (?1, vec_f32(?2))");
        if (!st) return fail(st.error());
        st->bind(1, entry_id).bind(2, zeros);
        return st->run();
    };
    // vec0 does not honour OR REPLACE on its primary key, so a repeated id is
    // replaced by hand; new ids (the usual case) cost one insert.
    if (insert()) return {};
    // Deleting and inserting again in one transaction means the old vector is not lost if the
    // second insert fails. Any failure of the first insert leads here, and if the cause was not a
    // repeated id, the error of this second attempt is what the caller sees.
    return with_write_transaction(conn, [&]() -> Result<void> {
        auto del = conn.prepare("DELETE FROM vec_entries WHERE entry_id = ?1");
        if (!del) return fail(del.error());
        del->bind(1, entry_id);
        if (auto r = del->run(); !r) return r;
        return insert();
    });
}

// Both rows are written or neither is: an error from the vector insert also undoes the entry when
// this call opened the transaction.
Result<void> create_entry(Connection& conn, const Entry& entry) {
    return with_write_transaction(conn, [&]() -> Result<void> {
        if (auto r = insert_entry(conn, entry); !r) return r;
        return insert_embedding_stub(conn, entry.id);
    });
}

Result<std::optional<Entry>> get_entry(Connection& conn, const std::string& id) {
    auto st = conn.prepare(sql_text({ENTRY_SELECT_LIST, " FROM entries WHERE id = ?1"}));
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto row = st->step();
    if (!row) return fail(row.error());
    // An unknown id is a success with an empty optional, which callers can tell apart from a
    // database error.
    if (!*row) return std::optional<Entry>{};
    auto e = row_to_entry(*st);
    if (!e) return fail(e.error());
    return std::optional<Entry>(std::move(*e));
}

// Replaces the listed columns of an existing row and gives whether a row with that id was found.
// raw_stt, fidelity_flag, stt_replies and stt_words are not in the list, so the values from the
// insert stay.
Result<bool> update_entry_with_sync_flag(Connection& conn, const Entry& e, bool set_pending) {
    auto unreadable = find_unreadable(conn, e.id);
    if (!unreadable) return fail(unreadable.error());
    const auto& u = *unreadable;
    // Parameters ?36 to ?42 are switches: when one is true, its column is set to itself and the
    // stored text survives.
    auto st = conn.prepare(
        "UPDATE entries SET entry_type = ?1, "
        "created_at = CASE WHEN ?36 THEN created_at ELSE ?2 END, "
        "updated_at = CASE WHEN ?37 THEN updated_at ELSE ?3 END, "
        "sync_status = ?4, title = ?5, content = ?6, "
        "attachments = CASE WHEN ?38 THEN attachments ELSE ?7 END, "
        "tags = CASE WHEN ?39 THEN tags ELSE ?8 END, "
        "color = ?9, is_pinned = ?10, priority = ?11, "
        "due_date = CASE WHEN ?40 THEN due_date ELSE ?12 END, "
        "subtasks = CASE WHEN ?41 THEN subtasks ELSE ?13 END, "
        "is_completed = ?14, "
        "reminder_at = CASE WHEN ?42 THEN reminder_at ELSE ?15 END, "
        "rrule = ?16, archived_at = ?17, deleted_at = ?18, target_app = ?19, "
        "target_app_name = ?20, duration_ms = ?21, word_count = ?22, stt_latency_ms = ?23, "
        "stt_mode = ?24, dictation_language = ?25, session_mode = ?26, stt_provider = ?27, "
        "note_order = ?28, active_mode_id = ?29, active_mode_name = ?30, improve_active = ?31, "
        "context_sources = ?32, auto_activated = ?33, pipeline_timing = ?34 WHERE id = ?35");
    if (!st) return fail(st.error());
    std::optional<std::int64_t> priority;
    if (e.priority) priority = *e.priority;
    // With set_pending, a "note" becomes "pending" whatever status it carries, while a type
    // outside the synced three keeps the status in the entry.
    const std::string status =
        set_pending && is_synced_type(e.entry_type) ? std::string("pending") : e.sync_status;
    // A switch is true only when the stored value is unreadable and the entry still holds what was
    // shown for it. For example, unreadable tags with an empty list in the entry are kept, but
    // once the caller has added a tag the new list is written. The two times are compared with the
    // substitutes worked out in find_unreadable, which therefore must match those the row mapping
    // gives.
    st->bind(1, e.entry_type)
        .bind(2, format_rfc3339(e.created_at))
        .bind(3, format_rfc3339(e.updated_at))
        .bind(4, status)
        .bind(5, e.title)
        .bind(6, e.content)
        .bind(7, encode_string_list(e.attachments))
        .bind(8, encode_string_list(e.tags))
        .bind(9, e.color)
        .bind(10, e.is_pinned)
        .bind(11, priority)
        .bind(12, time_text(e.due_date))
        .bind(13, encode_subtasks(e.subtasks))
        .bind(14, flag(e.is_completed))
        .bind(15, time_text(e.reminder_at))
        .bind(16, e.rrule)
        .bind(17, time_text(e.archived_at))
        .bind(18, time_text(e.deleted_at))
        .bind(19, e.target_app)
        .bind(20, e.target_app_name)
        .bind(21, num(e.duration_ms))
        .bind(22, num(e.word_count))
        .bind(23, num(e.stt_latency_ms))
        .bind(24, e.stt_mode)
        .bind(25, e.dictation_language)
        .bind(26, e.session_mode)
        .bind(27, e.stt_provider)
        .bind(28, e.note_order)
        .bind(29, e.active_mode_id)
        .bind(30, e.active_mode_name)
        .bind(31, flag(e.improve_active))
        .bind(32, e.context_sources)
        .bind(33, flag(e.auto_activated))
        .bind(34, e.pipeline_timing)
        .bind(35, e.id)
        .bind(36, u.created_at && e.created_at == u.created_shown)
        .bind(37, u.updated_at && e.updated_at == u.updated_shown)
        .bind(38, u.attachments && e.attachments.empty())
        .bind(39, u.tags && e.tags.empty())
        .bind(40, u.due_date && !e.due_date)
        .bind(41, u.subtasks && !e.subtasks)
        .bind(42, u.reminder_at && !e.reminder_at);
    if (auto r = st->run(); !r) return fail(r.error());
    return conn.changes() > 0;
}

// Leaves updated_at and sync_status alone, so storing a timing does not queue the entry for a
// push. An unknown id is not an error.
Result<void> update_entry_pipeline_timing(Connection& conn, const std::string& id,
                                          const std::string& timing_json) {
    auto st = conn.prepare("UPDATE entries SET pipeline_timing = ?1 WHERE id = ?2");
    if (!st) return fail(st.error());
    st->bind(1, timing_json).bind(2, id);
    return st->run();
}

Result<bool> delete_entry_with_options(Connection& conn, const std::string& id,
                                       bool record_pending_delete) {
    bool deleted = false;
    auto r = with_write_transaction(conn, [&]() -> Result<void> {
        if (record_pending_delete) {
            // The type has to be read before the row is deleted. An id with no row, or of a type
            // that is not synced, leaves no record.
            auto st = conn.prepare("SELECT entry_type FROM entries WHERE id = ?1");
            if (!st) return fail(st.error());
            st->bind(1, id);
            auto row = st->step();
            if (!row) return fail(row.error());
            if (*row && st->type(0) == ColumnType::Text && is_synced_type(st->text(0))) {
                // OR REPLACE lets an id that already has a record be deleted again; the record
                // then carries the later time.
                auto ins = conn.prepare(
                    "INSERT OR REPLACE INTO sync_pending_deletes (id, updated_at) VALUES (?1, ?2)");
                if (!ins) return fail(ins.error());
                ins->bind(1, id).bind(2, format_rfc3339(now_utc()));
                if (auto w = ins->run(); !w) return w;
            }
        }
        auto del = conn.prepare("DELETE FROM entries WHERE id = ?1");
        if (!del) return fail(del.error());
        del->bind(1, id);
        if (auto w = del->run(); !w) return w;
        // Must be read before the vector delete below, which would replace the count with its own.
        deleted = conn.changes() > 0;
        if (vec_table_usable(conn)) {
            // A vector row that cannot be removed is left to the orphan pruning.
            if (auto vd = conn.prepare("DELETE FROM vec_entries WHERE entry_id = ?1")) {
                vd->bind(1, id);
                (void)vd->run();
            }
        }
        return {};
    });
    if (!r) return fail(r.error());
    return deleted;
}

// Gives ids only, nearest first, at most limit of them. An empty query skips the ranking and gives
// ids in no promised order.
Result<std::vector<std::string>> search_similar(Connection& conn, const std::vector<float>& query,
                                                std::int64_t limit) {
    if (!vec_table_usable(conn))
        return fail("Vector search is unavailable: " + vec_extension_status());
    // Only a starting value, so that both branches can assign to st; each of them replaces it
    // before it is read.
    Result<Statement> st = fail("unprepared");
    if (query.empty()) {
        st = conn.prepare("SELECT entry_id FROM vec_entries LIMIT ?1");
        if (!st) return fail(st.error());
        st->bind(1, limit);
    } else {
        // The query is passed as JSON text, as in the stub: {0.5, 0.25} becomes "[0.5,0.25]".
        std::string vec = "[";
        for (std::size_t i = 0; i < query.size(); ++i) {
            if (i) vec += ",";
            vec += fmt::format("{}", query[i]);
        }
        vec += "]";
        // vec0 takes the number of neighbours from the k constraint, so limit is bound there and
        // not in a LIMIT clause.
        st = conn.prepare(
            "SELECT entry_id FROM vec_entries WHERE embedding MATCH vec_f32(?1) AND k = ?2 "
            "ORDER BY distance");
        if (!st) return fail(st.error());
        st->bind(1, vec).bind(2, limit);
    }
    std::vector<std::string> ids;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return ids;
        ids.push_back(st->text(0));
    }
}

// The least recently changed entries come first. The type filter leaves out rows of other types
// even if their status is 'pending'.
Result<std::vector<Entry>> list_entries_pending_sync(Connection& conn) {
    auto st =
        conn.prepare(sql_text({ENTRY_SELECT_LIST,
                               " FROM entries WHERE entry_type IN ('note', 'task', 'snippet') "
                               "AND sync_status = 'pending' ORDER BY updated_at ASC"}));
    if (!st) return fail(st.error());
    return collect(*st);
}

// Gives pairs of entry id and time of deletion, oldest first. The entries themselves are gone by
// then, so these records are what is left to tell a sync about them; reading does not remove them.
Result<std::vector<std::pair<std::string, std::string>>> list_sync_pending_deletes(
    Connection& conn) {
    auto st =
        conn.prepare("SELECT id, updated_at FROM sync_pending_deletes ORDER BY updated_at ASC");
    if (!st) return fail(st.error());
    std::vector<std::pair<std::string, std::string>> out;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.emplace_back(st->text(0), st->text(1));
    }
}

}  // namespace orvel::db
