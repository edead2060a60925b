/*
 * Turns pending local changes into push items and clears their pending marks once they have been
 * sent. Collection reads deletions and changed rows from the database, then adds modes, commands,
 * settings and provider keys if the configuration is marked as changed. Settling gets the same
 * items back one batch at a time and uses their bucket and deletion flag to find what to update.
 * Its database changes are made directly, while its settings changes exist only in the caller's
 * record until that is saved.
 */
#include "sync/diff.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/rfc3339.hpp"
#include "config/modes_json.hpp"
#include "db/dictionary.hpp"
#include "db/entries.hpp"
#include "sync/blobs.hpp"
#include "sync/command_secrets.hpp"
#include "sync/crypto.hpp"

namespace orvel::sync {
namespace {

// The flag value 1 is what finalize_after_push tests for; items that carry a change leave it
// unset. The payload is an empty object because the id and the bucket say enough.
PushItem deletion(std::string bucket, std::string id, std::string updated_at) {
    return PushItem{std::move(bucket), std::move(id), "{}", std::move(updated_at), 1};
}

// Only live terms get here, since tombstones go through deletion(), so deleted_at is written as
// null. The ordered type keeps the keys in the order they are set.
std::string dictionary_payload(const db::DictionarySyncRow& row) {
    nlohmann::ordered_json o;
    o["id"] = row.id;
    o["term"] = row.term;
    o["created_at"] = row.created_at;
    o["updated_at"] = row.updated_at;
    o["deleted_at"] = nullptr;
    return o.dump();
}

// The statement must take the id as its parameter ?1. A failure to prepare it and a failure to run
// it both reach the caller.
Result<void> run_by_id(db::Connection& conn, const char* sql, const std::string& id) {
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    return st->run();
}

}  // namespace

Result<std::vector<PushItem>> collect_push_items(db::Connection& conn,
                                                 const config::AppConfig& settings,
                                                 const std::string& secret) {
    std::vector<PushItem> items;
    auto deletes = db::list_sync_pending_deletes(conn);
    if (!deletes) return std::unexpected(deletes.error());
    for (auto& [id, at] : *deletes) items.push_back(deletion("entries", id, at));

    auto entries = db::list_entries_pending_sync(conn);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries)
        items.push_back(PushItem{"entries", e.id, models::entry_to_json_text(e),
                                 format_rfc3339(e.updated_at), std::nullopt});

    auto terms = db::list_dictionary_for_sync_push(conn);
    if (!terms) return std::unexpected(terms.error());
    // The list holds tombstones as well as live terms, and deleted_at tells them apart. Both
    // travel with the row's own updated_at.
    for (const auto& row : *terms) {
        if (row.deleted_at)
            items.push_back(deletion("dictionary", row.id, row.updated_at));
        else
            items.push_back(
                PushItem{"dictionary", row.id, dictionary_payload(row), row.updated_at, {}});
    }

    // The two pending lists hold bare ids without a time, so these deletions all share the moment
    // of collection as their stamp.
    const std::string collected_at = format_rfc3339(now_utc());
    for (const auto& id : settings.sync_pending_mode_deletes)
        items.push_back(deletion("modes", id, collected_at));
    for (const auto& id : settings.sync_pending_command_deletes)
        items.push_back(deletion("commands", id, collected_at));
    // Pending deletions are sent even when the configuration is unchanged. Once it is marked as
    // changed, all modes but the default one and all commands go out, not only the edited ones.
    if (!settings.sync_config_dirty) return items;

    for (const auto& mode : settings.modes) {
        if (mode.id == "default") continue;  // it travels inside the settings item
        items.push_back(
            PushItem{"modes", mode.id, config::write_json(mode).dump(), mode.updated_at, {}});
    }
    // The webhooks' credentials travel sealed, in both places commands go.
    std::vector<config::VoiceCommandItem> commands = settings.commands;
    if (auto sealed = seal_command_headers(commands, secret); !sealed)
        return std::unexpected(sealed.error());
    for (const auto& command : commands)
        items.push_back(PushItem{
            "commands", command.id, config::write_json(command).dump(), command.updated_at, {}});

    // One revision stamps both the settings item and the provider keys, so the two carry the same
    // time. The current time stands in when no revision is stored.
    const std::string revision = settings.sync_settings_rev.value_or(format_rfc3339(now_utc()));
    SyncSettingsBlob blob = SyncSettingsBlob::from_config(settings, revision);
    // The blob was built from the unsealed settings, so its commands are replaced with the sealed
    // copy. A blob without commands stays without them.
    if (blob.commands) blob.commands = commands;
    items.push_back(PushItem{"settings", "_settings", write_settings_blob(blob), revision, {}});
    if (config::provider_keys_worth_pushing(settings.provider_keys)) {
        nlohmann::json keys = nlohmann::json::object();
        for (const auto& [provider, key] : settings.provider_keys) keys[provider] = key;
        std::string plain = keys.dump();
        auto sealed = crypto::encrypt_provider_keys_json(secret, revision, plain);
        // The text is overwritten before the result is tested, so this happens when sealing fails
        // as well.
        std::fill(plain.begin(), plain.end(), '\0');
        if (!sealed) return std::unexpected(sealed.error());
        items.push_back(PushItem{"provider_keys", "_keys", std::move(*sealed), revision, {}});
    }
    return items;
}

Result<void> finalize_after_push(db::Connection& conn, config::AppConfig& settings,
                                 const std::vector<PushItem>& pushed) {
    std::vector<std::string> deleted_entries, changed_entries, changed_terms, deleted_terms;
    std::vector<std::string> deleted_modes, deleted_commands;
    bool config_items = false;
    for (const auto& item : pushed) {
        const bool del = item.deleted == 1;
        if (item.bucket == "entries")
            (del ? deleted_entries : changed_entries).push_back(item.id);
        else if (item.bucket == "dictionary")
            (del ? deleted_terms : changed_terms).push_back(item.id);
        if (item.bucket == "modes" || item.bucket == "commands" || item.bucket == "settings" ||
            item.bucket == "provider_keys")
            config_items = true;
        if (del && item.bucket == "modes") deleted_modes.push_back(item.id);
        if (del && item.bucket == "commands") deleted_commands.push_back(item.id);
    }
    // The database statements come before the settings changes: if one fails, the function returns
    // with the settings record untouched.
    for (const auto& id : deleted_entries)
        if (auto r = run_by_id(conn, "DELETE FROM sync_pending_deletes WHERE id = ?1", id); !r)
            return r;
    for (const auto& id : changed_entries)
        if (auto r = run_by_id(conn, "UPDATE entries SET sync_status = 'synced' WHERE id = ?1", id);
            !r)
            return r;
    for (const auto& id : changed_terms)
        if (auto r =
                run_by_id(conn, "UPDATE dictionary SET sync_status = 'synced' WHERE id = ?1", id);
            !r)
            return r;
    // A term restored since the collection is no tombstone any more and stays.
    for (const auto& id : deleted_terms)
        if (auto r = run_by_id(
                conn, "DELETE FROM dictionary WHERE id = ?1 AND deleted_at IS NOT NULL", id);
            !r)
            return r;
    if (config_items) settings.sync_config_dirty = false;
    // Only ids found in this batch are dropped. A list of a, b, c with a and c sent becomes b, so
    // a deletion that waits for a later batch or was added since the collection is kept.
    auto drop = [](std::vector<std::string>& list, const std::vector<std::string>& gone) {
        std::erase_if(list, [&](const std::string& id) {
            return std::find(gone.begin(), gone.end(), id) != gone.end();
        });
    };
    drop(settings.sync_pending_mode_deletes, deleted_modes);
    drop(settings.sync_pending_command_deletes, deleted_commands);
    return {};
}

}  // namespace orvel::sync
