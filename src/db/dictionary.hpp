#pragma once
// The custom dictionary: terms speech recognition must get right. Deleted
// terms stay as rows (marked deleted) so the deletion can be synchronised.
// The product name "Orvel" is always implied: never listed, never added.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/sqlite.hpp"

namespace orvel::db {

inline constexpr const char* DICTIONARY_DUPLICATE_MSG =
    "That word or phrase is already in your dictionary";
inline constexpr const char* DICTIONARY_NOT_FOUND_MSG = "Dictionary entry not found";
// The product name counts as taken, but "already in your dictionary" would
// be untrue of a dictionary that lists nothing.
inline constexpr const char* DICTIONARY_PRODUCT_NAME_MSG =
    "Orvel always recognises its own name, so it needs no dictionary entry";

struct DictionaryEntry {
    std::string id;
    std::string term;
    std::string created_at;
};
nlohmann::ordered_json to_json(const DictionaryEntry& entry);

struct DictionarySyncRow {
    std::string id;
    std::string term;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> deleted_at;
};

// Live terms, oldest first, without the product name.
Result<std::vector<DictionaryEntry>> get_dictionary_entries(Connection& conn);
// Whether a live term equals the given one ignoring ASCII case (the product
// name always counts as taken).
Result<bool> is_dictionary_term_taken(Connection& conn, const std::string& term,
                                      const std::optional<std::string>& exclude_id);
// The new id.
Result<std::string> add_dictionary_entry(Connection& conn, const std::string& term);
Result<void> delete_dictionary_entry(Connection& conn, const std::string& id);
Result<void> update_dictionary_entry(Connection& conn, const std::string& id,
                                     const std::string& term);
// Every row waiting for a sync push, deleted ones included.
Result<std::vector<DictionarySyncRow>> list_dictionary_for_sync_push(Connection& conn);

}  // namespace orvel::db
