/*
 * Reads and writes the dictionary table on a connection the caller supplies. A row is live while
 * its deleted_at is NULL; deleting only stamps that column, so the row stays for the sync listing.
 * Adding, changing and deleting mark the row 'pending', the state that listing selects, and
 * nothing here clears it again. Adding and changing test the term and write it inside one write
 * transaction, and a change leaves its own row out of the test.
 */
#include "db/dictionary.hpp"

#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "db/entries.hpp"

namespace orvel::db {
namespace {

// Trims first and then folds ASCII letters only, so " ORVEL " becomes "orvel" and matches, while
// "Orvel's" fails on its length of 7 bytes.
bool is_product_name(const std::string& term) {
    const std::string_view t = text::trim(term);
    if (t.size() != 5) return false;
    std::string lower(t);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == "orvel";
}

}  // namespace

nlohmann::ordered_json to_json(const DictionaryEntry& e) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = e.id;
    o["term"] = e.term;
    o["created_at"] = e.created_at;
    return o;
}

// The product name is filtered out here as well, so a row that holds it in some casing or with
// spaces around it stays in the table but is not listed.
Result<std::vector<DictionaryEntry>> get_dictionary_entries(Connection& conn) {
    auto st = conn.prepare(
        "SELECT id, term, created_at FROM dictionary WHERE deleted_at IS NULL AND "
        "LOWER(TRIM(term)) != LOWER(?1) ORDER BY created_at ASC");
    if (!st) return fail(st.error());
    st->bind(1, "Orvel");
    std::vector<DictionaryEntry> out;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back({st->text(0), st->text(1), st->text(2)});
    }
}

Result<bool> is_dictionary_term_taken(Connection& conn, const std::string& term,
                                      const std::optional<std::string>& exclude_id) {
    if (is_product_name(term)) return true;
    // Parameter ?2 exists only in the first form of the query, so it is bound only when there is
    // an id to exclude.
    auto st = conn.prepare(
        exclude_id ? "SELECT EXISTS(SELECT 1 FROM dictionary WHERE deleted_at IS NULL AND "
                     "LOWER(term) = LOWER(?1) AND id != ?2)"
                   : "SELECT EXISTS(SELECT 1 FROM dictionary WHERE deleted_at IS NULL AND "
                     "LOWER(term) = LOWER(?1))");
    if (!st) return fail(st.error());
    st->bind(1, term);
    if (exclude_id) st->bind(2, *exclude_id);
    auto row = st->step();
    if (!row) return fail(row.error());
    return *row && st->int64(0) != 0;
}

Result<std::string> add_dictionary_entry(Connection& conn, const std::string& term) {
    std::string id;
    // The duplicate test and the insert share one write transaction, so two
    // adds of one term at the same moment cannot both pass the test.
    auto r = with_write_transaction(conn, [&]() -> Result<void> {
        // This must come before the general test, which also reports the product name as taken and
        // would lead to the duplicate message instead.
        if (is_product_name(term)) return fail(DICTIONARY_PRODUCT_NAME_MSG);
        auto taken = is_dictionary_term_taken(conn, term, std::nullopt);
        if (!taken) return fail(taken.error());
        if (*taken) return fail(DICTIONARY_DUPLICATE_MSG);
        id = new_uuid_v4();
        auto now = format_rfc3339(now_utc());
        auto st = conn.prepare(
            "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, deleted_at) "
            "VALUES (?1, ?2, ?3, ?3, 'pending', NULL)");
        if (!st) return fail(st.error());
        // ?3 is used twice, so a new row starts with created_at equal to updated_at.
        st->bind(1, id).bind(2, term).bind(3, now);
        return st->run();
    });
    if (!r) return fail(r.error());
    return id;
}

Result<void> delete_dictionary_entry(Connection& conn, const std::string& id) {
    auto st = conn.prepare(
        "UPDATE dictionary SET deleted_at = ?1, updated_at = ?1, sync_status = 'pending' "
        "WHERE id = ?2 AND deleted_at IS NULL");
    if (!st) return fail(st.error());
    st->bind(1, format_rfc3339(now_utc())).bind(2, id);
    if (auto r = st->run(); !r) return r;
    // No changed row means the id is unknown or already deleted. The condition on deleted_at keeps
    // a second delete from moving the time of the first.
    if (conn.changes() == 0) return fail(DICTIONARY_NOT_FOUND_MSG);
    return {};
}

Result<void> update_dictionary_entry(Connection& conn, const std::string& id,
                                     const std::string& term) {
    return with_write_transaction(conn, [&]() -> Result<void> {
        if (is_product_name(term)) return fail(DICTIONARY_PRODUCT_NAME_MSG);
        // Passing the row's own id lets a term change only its casing, say "foo" to "Foo", without
        // clashing with itself.
        auto taken = is_dictionary_term_taken(conn, term, id);
        if (!taken) return fail(taken.error());
        if (*taken) return fail(DICTIONARY_DUPLICATE_MSG);
        auto st = conn.prepare(
            "UPDATE dictionary SET term = ?1, updated_at = ?2, sync_status = 'pending' "
            "WHERE id = ?3 AND deleted_at IS NULL");
        if (!st) return fail(st.error());
        st->bind(1, term).bind(2, format_rfc3339(now_utc())).bind(3, id);
        if (auto r = st->run(); !r) return r;
        if (conn.changes() == 0) return fail(DICTIONARY_NOT_FOUND_MSG);
        return {};
    });
}

// Reads without a filter on deleted_at, so deletions are pushed too; deleted_at stays empty for a
// live term.
Result<std::vector<DictionarySyncRow>> list_dictionary_for_sync_push(Connection& conn) {
    auto st = conn.prepare(
        "SELECT id, term, created_at, updated_at, deleted_at FROM dictionary "
        "WHERE sync_status = 'pending'");
    if (!st) return fail(st.error());
    std::vector<DictionarySyncRow> out;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        DictionarySyncRow r{st->text(0), st->text(1), st->text(2), st->text(3), std::nullopt};
        if (!st->is_null(4)) r.deleted_at = st->text(4);
        out.push_back(std::move(r));
    }
}

}  // namespace orvel::db
