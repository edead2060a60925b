/*
 * Builds the SQL for listing, counting and searching entries, and empties the trash. The listing
 * functions put ENTRY_SELECT_LIST in front of their own clause, bind the caller's values and hand
 * the statement to collect_entries, which maps every row through row_to_entry. Only constants are
 * joined into the SQL text; ids, search text, labels and limits are bound. One row that cannot be
 * mapped fails the whole list. empty_trash is the one writer and does its work inside
 * with_write_transaction.
 */
#include "db/queries.hpp"

#include <algorithm>

#include "db/entries.hpp"
#include "db/entry_row.hpp"

namespace orvel::db {
namespace {

// The three conditions split all rows without overlap, because deleted_at is tested first: an
// entry that is both archived and deleted belongs to the trash only.
constexpr const char* kActive = "deleted_at IS NULL AND archived_at IS NULL";
constexpr const char* kArchived = "deleted_at IS NULL AND archived_at IS NOT NULL";
constexpr const char* kTrash = "deleted_at IS NOT NULL";

// Any unknown scope falls back to active. get_note_labels does not use this function and treats an
// unknown scope differently.
const char* scope_condition(const std::string& scope) {
    if (scope == "trash") return kTrash;
    if (scope == "archived") return kArchived;
    return kActive;
}

// Tags as an array that json_each can walk; a malformed value counts as no
// labels instead of failing the whole query.
constexpr const char* kSafeTags =
    "(CASE WHEN json_valid(entries.tags) AND json_type(entries.tags) = 'array' "
    "THEN entries.tags ELSE '[]' END)";

// Expects a statement whose parameters are already bound and whose first columns are
// ENTRY_SELECT_LIST. Each row is mapped before the next step, since row_to_entry reads the
// statement's current row.
Result<std::vector<Entry>> collect_entries(Statement& st) {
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

// LIKE pattern that matches the text literally, with '\' as escape.
std::string like_contains(const std::string& text) {
    // The wildcards outside stay active while those in the text are escaped: 50%_a becomes
    // %50\%\_a%. Empty text gives %%, which matches any text that is not null.
    std::string p = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') p += '\\';
        p += c;
    }
    p += '%';
    return p;
}

}  // namespace

// The scope applies to notes and tasks only. For other types it is ignored, so their archived and
// deleted entries are listed as well, newest update first.
Result<std::vector<Entry>> get_entries_by_type(Connection& conn, const std::string& entry_type,
                                               const std::optional<std::string>& scope,
                                               std::int64_t limit, std::int64_t offset) {
    std::string_view scope_part = "", order = " ORDER BY updated_at DESC";
    if (entry_type == "note" || entry_type == "task") {
        scope_part = scope_condition(scope.value_or("active"));
        order = entry_type == "note" ? " ORDER BY is_pinned DESC, note_order ASC, updated_at DESC"
                                     : " ORDER BY note_order ASC, updated_at DESC";
    }
    const std::string sql =
        sql_text({ENTRY_SELECT_LIST, " FROM entries WHERE entry_type = ?1",
                  scope_part.empty() ? "" : " AND ", scope_part, order, " LIMIT ?2 OFFSET ?3"});
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, entry_type).bind(2, limit).bind(3, offset);
    return collect_entries(*st);
}

Result<ScopeCounts> count_notes_by_scope(Connection& conn) {
    // A single statement, so the three counts describe the same state of the table.
    auto st = conn.prepare(
        sql_text({"SELECT (SELECT COUNT(*) FROM entries WHERE entry_type = 'note' AND ", kActive,
                  "), (SELECT COUNT(*) FROM entries WHERE entry_type = 'note' AND ", kArchived,
                  "), (SELECT COUNT(*) FROM entries WHERE entry_type = 'note' AND ", kTrash, ")"}));
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    ScopeCounts c;
    if (*row) {
        c.active = st->int64(0);
        c.archived = st->int64(1);
        c.trash = st->int64(2);
    }
    return c;
}

Result<std::vector<Entry>> get_entries_with_reminder(Connection& conn, std::int64_t limit,
                                                     std::int64_t offset) {
    // An open task qualifies with either date and sorts by its reminder first: due on 2 May with a
    // reminder on 1 May, it sorts under 1 May. A null is_completed counts as open. Archived
    // entries are included, because only deleted_at is tested.
    auto st = conn.prepare(sql_text(
        {ENTRY_SELECT_LIST,
         " FROM entries WHERE (entry_type = 'note' AND reminder_at IS NOT NULL AND deleted_at IS "
         "NULL) OR (entry_type = 'task' AND deleted_at IS NULL AND COALESCE(is_completed, 0) = 0 "
         "AND (reminder_at IS NOT NULL OR due_date IS NOT NULL)) ORDER BY CASE entry_type WHEN "
         "'task' THEN COALESCE(reminder_at, due_date) ELSE reminder_at END ASC LIMIT ?1 OFFSET "
         "?2"}));
    if (!st) return fail(st.error());
    st->bind(1, limit).bind(2, offset);
    return collect_entries(*st);
}

// The half-open window keeps a reminder at exactly midnight out of the earlier day's list.
// julianday gives null for text it cannot read, so such a reminder is left out, and an unreadable
// bound yields an empty list.
Result<std::vector<Entry>> get_reminders_due_on(Connection& conn, const std::string& day_start,
                                                const std::string& day_end, std::int64_t limit) {
    // The window sends "...T22:00:00.000Z" while rows hold "+00:00" forms: as
    // text a reminder at exactly the day start would sort before its own day.
    auto st = conn.prepare(sql_text(
        {ENTRY_SELECT_LIST,
         " FROM entries WHERE entry_type = 'note' AND reminder_at IS NOT NULL AND deleted_at IS "
         "NULL AND julianday(reminder_at) >= julianday(?1) AND julianday(reminder_at) < "
         "julianday(?2) ORDER BY reminder_at ASC LIMIT ?3"}));
    if (!st) return fail(st.error());
    st->bind(1, day_start).bind(2, day_end).bind(3, limit);
    return collect_entries(*st);
}

Result<std::vector<Entry>> search_notes(Connection& conn, const std::optional<std::string>& query,
                                        const std::optional<std::string>& label,
                                        const std::string& scope, std::int64_t limit,
                                        std::int64_t offset) {
    const std::string pattern = like_contains(query.value_or(""));
    const bool with_label = label && !label->empty();
    // The label takes ?3 when present and moves limit and offset to ?4 and ?5, so the binds below
    // must branch on the same with_label. EXISTS returns a note once even if its tags repeat the
    // label.
    const std::string sql = sql_text(
        {ENTRY_SELECT_LIST, " FROM entries WHERE entry_type = 'note' AND ", scope_condition(scope),
         " AND (title LIKE ?1 ESCAPE '\\' OR content LIKE ?2 ESCAPE '\\')",
         with_label ? " AND EXISTS (SELECT 1 FROM json_each(" : "", with_label ? kSafeTags : "",
         with_label ? ") WHERE json_each.value = ?3)" : "",
         " ORDER BY is_pinned DESC, note_order ASC, updated_at DESC",
         with_label ? " LIMIT ?4 OFFSET ?5" : " LIMIT ?3 OFFSET ?4"});
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, pattern).bind(2, pattern);
    if (with_label) {
        st->bind(3, *label).bind(4, limit).bind(5, offset);
    } else {
        st->bind(3, limit).bind(4, offset);
    }
    return collect_entries(*st);
}

Result<std::vector<std::string>> get_note_labels(Connection& conn,
                                                 const std::optional<std::string>& scope) {
    const std::string s = scope.value_or("active");
    // Stays empty for any other scope, which drops the condition and collects labels from all
    // notes, trashed ones included.
    std::string_view cond;
    if (s == "active") {
        cond = kActive;
    } else if (s == "archived") {
        cond = kArchived;
    } else if (s == "trash") {
        cond = kTrash;
    }
    // json_each yields one row per tag, and the type test skips array items that are not strings.
    const std::string sql = sql_text({"SELECT DISTINCT value FROM entries, json_each(", kSafeTags,
                                      ") WHERE entry_type = 'note' AND json_each.type = 'text'",
                                      cond.empty() ? "" : " AND ", cond});
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    std::vector<std::string> labels;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        labels.push_back(st->text(0));
    }
    // Sorts by bytes, so "Zoo" comes before "apple".
    std::sort(labels.begin(), labels.end());
    return labels;
}

// Trashed tasks stay, since the query selects notes only.
Result<std::int64_t> empty_trash(Connection& conn) {
    std::vector<std::string> ids;
    auto r = with_write_transaction(conn, [&]() -> Result<void> {
        auto st = conn.prepare(
            "SELECT id FROM entries WHERE entry_type = 'note' AND deleted_at IS NOT NULL");
        if (!st) return fail(st.error());
        while (true) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            ids.push_back(st->text(0));
        }
        // Deleting starts after the select has run to its end, so rows are not removed while it is
        // still walking the table. Passing true records each deletion for sync, and the first
        // error ends the loop and is returned instead of a count.
        for (const auto& id : ids) {
            auto d = delete_entry_with_options(conn, id, true);
            if (!d) return fail(d.error());
        }
        return {};
    });
    if (!r) return fail(r.error());
    return static_cast<std::int64_t>(ids.size());
}

}  // namespace orvel::db
