/*
 * Applies pulled items to the local settings and database, in a fixed order of buckets. Modes,
 * commands, settings and provider keys change the settings record in memory, which the caller
 * saves; entries and dictionary terms are written straight to the database. Conflicts are settled
 * by update time, but the rule for a tie differs between buckets, and some losing items still fill
 * values that are unset locally. The settings and the provider keys each keep the stamp of their
 * last merge, so an envelope that is not newer is skipped.
 */
#include "sync/merge.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "common/json_strict.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "config/builtin_ensure.hpp"
#include "config/json_reader.hpp"
#include "config/modes_json.hpp"
#include "config/preserve.hpp"
#include "db/entries.hpp"
#include "db/workspace_migrations.hpp"
#include "log/log.hpp"
#include "sync/blobs.hpp"
#include "sync/command_secrets.hpp"
#include "sync/crypto.hpp"

namespace orvel::sync {
namespace {

constexpr std::string_view kMergeLog = "orvel_voice::sync::merge";

using config::AppConfig;
using config::ModeModelRef;

// Consulted when a deletion arrives for a command that is not held locally, where no is_builtin
// flag can be read.
constexpr std::string_view kBuiltinCommandIds[] = {
    "builtin-open-url",       "builtin-summarize",      "builtin-ask-orvel",
    "builtin-save-note",      "builtin-web-search",     "builtin-ask-google",
    "builtin-site-search",    "builtin-press-enter",    "builtin-quick-edits",
    "builtin-copy-clipboard", "builtin-edit-selection", "builtin-translate-selection",
};

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

void remove_all(std::vector<std::string>& list, std::string_view id) {
    std::erase_if(list, [&](const std::string& s) { return s == id; });
}

// A list of exactly "en" is treated as not yet chosen, so a pulled list may replace it even when
// the pulled mode is older. A list of "en" and "de" counts as a choice.
bool just_en(const std::vector<std::string>& languages) {
    return languages.size() == 1 && languages[0] == "en";
}

// The pointer leads into s.modes, so it must not be kept across an insertion or removal there. It
// is null when there is no default mode.
config::DictationMode* editable_default_mode(AppConfig& s) {
    for (auto& m : s.modes)
        if (m.id == "default") return &m;
    return nullptr;
}

// The top-level fields are the source and the default mode mirrors them, so this has to follow
// each change to those fields. Without a default mode it does nothing.
void copy_models_to_default_mode(AppConfig& s) {
    if (auto* dm = editable_default_mode(s)) {
        dm->voice_model = s.voice_model;
        dm->language_model = s.language_model;
        dm->languages = s.languages;
    }
}

struct DictionaryPayload {
    std::string id, term, created_at, updated_at;
    std::optional<std::string> deleted_at;
};

// Two shapes are accepted: an object with named fields, or an array in the order id, term,
// created_at, updated_at and an optional deleted_at. An array of four texts is a live term, and so
// is one of five that ends in null.
Result<DictionaryPayload> read_dictionary_payload(std::string_view text) {
    namespace jr = json_read;
    return jr::decode(text, [](const nlohmann::json& j) {
        DictionaryPayload p;
        if (j.is_array()) {
            if (j.size() < 4 || j.size() > 5)
                throw jr::ShapeError("invalid length for DictionaryPayload");
            p.id = jr::as_string(j[0]);
            p.term = jr::as_string(j[1]);
            p.created_at = jr::as_string(j[2]);
            p.updated_at = jr::as_string(j[3]);
            if (j.size() == 5 && !j[4].is_null()) p.deleted_at = jr::as_string(j[4]);
            return p;
        }
        if (!j.is_object()) jr::invalid_type(j, "struct DictionaryPayload");
        p.id = jr::req_string(j, "id");
        p.term = jr::req_string(j, "term");
        p.created_at = jr::req_string(j, "created_at");
        p.updated_at = jr::req_string(j, "updated_at");
        p.deleted_at = jr::opt_string(j, "deleted_at");
        return p;
    });
}

Result<void> apply_entry_pull(db::Connection& conn, const PullItem& item) {
    // A pulled deletion is applied without comparing times. The pending local deletion of the same
    // id goes too, as there is nothing left to tell the service.
    if (item.is_deletion()) {
        (void)db::delete_entry_with_options(conn, item.id, false);
        if (auto st = conn.prepare("DELETE FROM sync_pending_deletes WHERE id = ?1")) {
            st->bind(1, item.id);
            (void)st->run();
        }
        return {};
    }
    auto entry = models::entry_from_json_text(item.payload);
    if (!entry) return std::unexpected(entry.error());
    // An entry of another type is passed over with success, so it does not stop the rest of the
    // batch. "task" is let through because the next step deals with it.
    if (entry->entry_type != "snippet" && entry->entry_type != "note" &&
        entry->entry_type != "task")
        return {};
    db::normalize_task_entry_to_note(*entry);
    // This is the state finalize_after_push gives to a pushed entry, so a pulled one counts as
    // already exchanged.
    entry->sync_status = "synced";
    auto local = db::get_entry(conn, entry->id);
    if (!local) return std::unexpected(local.error());
    // On equal stamps the local entry stays, so pulling back what this device has just pushed
    // changes nothing.
    if (*local && (*local)->updated_at >= entry->updated_at) return {};
    if (*local) {
        auto updated = db::update_entry_with_sync_flag(conn, *entry, false);
        if (!updated) return std::unexpected(updated.error());
        return {};
    }
    if (auto inserted = db::insert_entry(conn, *entry); !inserted) return inserted;
    (void)db::insert_embedding_stub(conn, entry->id);
    return {};
}

Result<void> apply_dictionary_pull(db::Connection& conn, const PullItem& item) {
    auto remove = [&](const std::string& id) {
        if (auto st = conn.prepare("DELETE FROM dictionary WHERE id = ?1")) {
            st->bind(1, id);
            (void)st->run();
        }
    };
    // A deletion can come as the item's own flag or as deleted_at inside the payload. Both remove
    // the row outright and leave no tombstone to push.
    if (item.is_deletion()) {
        remove(item.id);
        return {};
    }
    auto payload = read_dictionary_payload(item.payload);
    if (!payload) return std::unexpected(payload.error());
    if (payload->deleted_at) {
        remove(item.id);
        return {};
    }
    auto st =
        conn.prepare("SELECT updated_at FROM dictionary WHERE id = ?1 AND deleted_at IS NULL");
    if (!st) return std::unexpected(st.error());
    st->bind(1, payload->id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // The stamps are compared as text, which gives the order of time for stamps written in one
    // common format. A tie keeps the local term.
    if (*row && !st->is_null(0) && st->text(0) >= payload->updated_at) return {};
    // One statement covers both cases: a new id is inserted, and a known one has its fields
    // replaced and its deletion mark cleared.
    auto write = conn.prepare(
        "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status, deleted_at) "
        "VALUES (?1, ?2, ?3, ?4, 'synced', NULL) ON CONFLICT(id) DO UPDATE SET "
        "term = excluded.term, created_at = excluded.created_at, updated_at = "
        "excluded.updated_at, sync_status = 'synced', deleted_at = NULL");
    if (!write) return std::unexpected(write.error());
    write->bind(1, payload->id)
        .bind(2, payload->term)
        .bind(3, payload->created_at)
        .bind(4, payload->updated_at);
    return write->run();
}

}  // namespace

// The ranks set the order of merging and are also the case numbers in apply_pull_batch, so the two
// must change together. An unknown bucket gets 6, sorts last and is ignored there.
int rank_bucket(std::string_view bucket) {
    if (bucket == "modes") return 0;
    if (bucket == "commands") return 1;
    if (bucket == "settings") return 2;
    if (bucket == "provider_keys") return 3;
    if (bucket == "entries") return 4;
    if (bucket == "dictionary") return 5;
    return 6;
}

// Rules are merged per operating system: all of the winner's rules stay, and the other side adds
// only rules for systems the winner does not cover. If the winner has rule A for Linux and the
// other side has B for Linux and C for another system, the result is A and C. An empty winner
// still counts as covering the running system, so removing its last rule there holds, and only C
// is taken.
std::vector<config::AutoActivateRule> merge_auto_activate_rules(
    const std::vector<config::AutoActivateRule>& winner,
    const std::vector<config::AutoActivateRule>& other, config::AutoActivateOs running) {
    std::set<config::AutoActivateOs> covered;
    for (const auto& r : winner) covered.insert(r.os);
    if (winner.empty()) covered.insert(running);
    std::vector<config::AutoActivateRule> out = winner;
    for (const auto& r : other)
        if (!covered.contains(r.os)) out.push_back(r);
    return out;
}

Result<void> apply_mode_pull(AppConfig& s, const PullItem& item) {
    if (item.is_deletion()) {
        // These two modes cannot be removed by a pull; the deletion is accepted and has no effect.
        if (item.id == "default" || item.id == "voice") return {};
        std::erase_if(s.modes, [&](const auto& m) { return m.id == item.id; });
        remove_all(s.sync_pending_mode_deletes, item.id);
        return {};
    }
    auto pulled = config::json::read_text<config::DictationMode>(item.payload);
    if (!pulled) return std::unexpected(pulled.error());
    config::DictationMode mode = std::move(*pulled);
    const auto pulled_time = parse_rfc3339(mode.updated_at);

    // These two ids are not stored as pulled modes; only their models and languages are taken,
    // into the top-level settings.
    if (mode.id == "default" || mode.id == "voice") {
        // The pulled mode wins if no settings were merged yet or if it is at least as new as the
        // last merge. With a last merge at 10:00, a mode from 09:00 loses and can only fill values
        // that still have their default, while one from 10:00 replaces them. A default or empty
        // value in the pulled mode replaces nothing in either case.
        const bool wins =
            !s.sync_last_merged_settings_at || mode.updated_at >= *s.sync_last_merged_settings_at;
        if (!mode.voice_model.is_default() &&
            (wins || s.voice_model == config::fallback_voice_ref()))
            s.voice_model = mode.voice_model;
        if (!mode.language_model.is_default() && (wins || s.language_model.is_default()))
            s.language_model = mode.language_model;
        if (!mode.languages.empty() && (wins || just_en(s.languages))) s.languages = mode.languages;
        copy_models_to_default_mode(s);
        config::ensure_default_mode_exists(s);
        return {};
    }

    // Any other mode may only fill top-level values that are still at their default, whatever its
    // age. Its own models and languages are then cleared, so these choices live at the top level
    // and in the default mode.
    if (!mode.voice_model.is_default() && s.voice_model == config::fallback_voice_ref())
        s.voice_model = mode.voice_model;
    if (!mode.language_model.is_default() && s.language_model.is_default())
        s.language_model = mode.language_model;
    if (!mode.languages.empty() && just_en(s.languages)) s.languages = mode.languages;
    mode.voice_model = ModeModelRef{};
    mode.language_model = ModeModelRef{};
    mode.languages.clear();
    copy_models_to_default_mode(s);

    auto local = std::find_if(s.modes.begin(), s.modes.end(),
                              [&](const auto& m) { return m.id == mode.id; });
    if (local == s.modes.end()) {
        s.modes.push_back(std::move(mode));
        return {};
    }
    const auto local_time = parse_rfc3339(local->updated_at);
    // The local mode is kept only if both times can be read and the local one is strictly later.
    // On a tie or an unreadable time the pulled mode replaces it. Even a kept local mode gains
    // rules for systems it does not cover.
    if (pulled_time && local_time && *local_time > *pulled_time) {
        local->auto_activate_rules = merge_auto_activate_rules(
            local->auto_activate_rules, mode.auto_activate_rules, config::AutoActivateOs::Linux);
        return {};
    }
    // The rules must be merged before the assignment below, which overwrites the local ones.
    mode.auto_activate_rules = merge_auto_activate_rules(
        mode.auto_activate_rules, local->auto_activate_rules, config::AutoActivateOs::Linux);
    *local = std::move(mode);
    return {};
}

Result<void> apply_command_pull(AppConfig& s, const PullItem& item, std::string_view secret,
                                std::string_view second_secret) {
    if (item.is_deletion()) {
        auto first = std::find_if(s.commands.begin(), s.commands.end(),
                                  [&](const auto& c) { return c.id == item.id; });
        bool builtin = false;
        if (first != s.commands.end()) {
            // The flag is read before the erase, because erasing invalidates the iterator.
            builtin = first->is_builtin;
            std::erase_if(s.commands, [&](const auto& c) { return c.id == item.id; });
        } else {
            builtin = std::find(std::begin(kBuiltinCommandIds), std::end(kBuiltinCommandIds),
                                item.id) != std::end(kBuiltinCommandIds);
        }
        // The removal of a built-in command is remembered by id, once only, so that it is on
        // record even if this device did not hold the command.
        if (builtin && !contains(s.removed_builtin_command_ids, item.id))
            s.removed_builtin_command_ids.push_back(item.id);
        remove_all(s.sync_pending_command_deletes, item.id);
        return {};
    }
    auto pulled = config::json::read_text<config::VoiceCommandItem>(item.payload);
    if (!pulled) return std::unexpected(pulled.error());
    config::VoiceCommandItem command = std::move(*pulled);
    // This command is not kept: pulling it in any form other than a deletion removes the local one
    // and stores nothing.
    if (command.id == "builtin-spoken-punctuation") {
        std::erase_if(s.commands, [&](const auto& c) { return c.id == command.id; });
        return {};
    }
    const auto pulled_time = parse_rfc3339(command.updated_at);
    const std::string id = command.id;
    auto local = std::find_if(s.commands.begin(), s.commands.end(),
                              [&](const auto& c) { return c.id == id; });
    // This is handed the local command with the same id, or null if there is none, so it has to
    // run before that command is overwritten below.
    open_command_headers(command, local != s.commands.end() ? &*local : nullptr, secret,
                         second_secret);
    if (local != s.commands.end()) {
        const auto local_time = parse_rfc3339(local->updated_at);
        // The local command stays only when both times can be read and its own is strictly later.
        // Returning here also skips the two mirrored switches below, as no command has changed.
        if (pulled_time && local_time && *local_time > *pulled_time) return {};
        *local = std::move(command);
    } else {
        // A command that arrives under an id recorded as removed cancels that record, or the
        // settings would both hold it and list it as removed.
        remove_all(s.removed_builtin_command_ids, id);
        s.commands.push_back(std::move(command));
    }
    // The enabled state of two built-in commands is mirrored in separate settings. Both are
    // refreshed after any applied command, so the mirrors follow the list as it now stands.
    for (const auto& c : s.commands)
        if (c.id == "builtin-press-enter") {
            s.voice_capture_press_enter = c.enabled;
            break;
        }
    for (const auto& c : s.commands)
        if (c.id == "builtin-quick-edits") {
            s.formatting.voice_commands = c.enabled;
            break;
        }
    return {};
}

Result<void> apply_settings_pull(AppConfig& s, const PullItem& item, std::string_view secret,
                                 std::string_view second_secret) {
    auto blob = read_settings_blob(item.payload);
    if (!blob) return std::unexpected(blob.error());
    // A tie is skipped here, unlike for the default mode: after a merge stamped 10:00, a second
    // blob stamped 10:00 does nothing.
    if (s.sync_last_merged_settings_at && blob->updated_at <= *s.sync_last_merged_settings_at)
        return {};
    if (blob->commands) {
        // The header values are opened before apply_to runs, while s.commands still holds the
        // local commands that the lookup needs.
        for (auto& remote : *blob->commands) {
            auto local = std::find_if(s.commands.begin(), s.commands.end(),
                                      [&](const auto& c) { return c.id == remote.id; });
            open_command_headers(remote, local != s.commands.end() ? &*local : nullptr, secret,
                                 second_secret);
        }
    }
    blob->apply_to(s);
    // apply_mode_pull compares against this stamp too. Modes are merged before settings, so within
    // one batch they are still judged by the stamp of the earlier merge.
    s.sync_last_merged_settings_at = blob->updated_at;
    config::merge_provider_keys_from_nested_maps(s);
    return {};
}

Result<void> apply_provider_keys_pull(AppConfig& s, const PullItem& item, const std::string& secret,
                                      const std::string& credential) {
    // The stamp can be read without a secret, so an envelope that is not newer is skipped before
    // any decryption.
    auto stamp = crypto::envelope_updated_at(item.payload);
    if (!stamp) return std::unexpected(stamp.error());
    if (s.sync_last_merged_keys_at && *stamp <= *s.sync_last_merged_keys_at) return {};
    auto plain = crypto::decrypt_provider_keys_json(secret, item.payload);
    if (!plain) {
        // The second attempt uses the trimmed account credential. It is made only if that is not
        // empty and differs from the first secret, since the same key would fail again.
        const std::string second(text::trim(credential));
        if (second.empty() || second == secret) {
            log::warn(kMergeLog, "apply_provider_keys_pull: cannot open the key envelope: {}",
                      plain.error().message());
            return fail("decrypt_failed");
        }
        auto again = crypto::decrypt_provider_keys_json(second, item.payload);
        if (!again) {
            log::warn(kMergeLog,
                      "apply_provider_keys_pull: cannot open the key envelope: {} (with the "
                      "account credential: {})",
                      plain.error().message(), again.error().message());
            return fail("decrypt_failed");
        }
        // Sealed before the account had its own secret: seal it again on the next push.
        s.sync_config_dirty = true;
        plain = std::move(again);
    }
    auto keys = config::json::read_text<config::json::StringMap>(*plain);
    // The decrypted text is overwritten as soon as it has been parsed, before the result is
    // tested, so a malformed one is cleared as well.
    std::fill(plain->begin(), plain->end(), '\0');
    if (!keys) return fail("the decrypted provider keys are not a JSON object of texts");
    // An empty remote map does not wipe keys held here. The stamp still moves forward, so the same
    // envelope is skipped next time.
    if (keys->empty() && !s.provider_keys.empty()) {
        log::info(kMergeLog,
                  "apply_provider_keys_pull: remote map empty, preserving {} local key(s)",
                  s.provider_keys.size());
        s.sync_last_merged_keys_at = *stamp;
        return {};
    }
    s.provider_keys = std::move(*keys);
    s.sync_last_merged_keys_at = *stamp;
    config::merge_provider_keys_from_nested_maps(s);
    return {};
}

// Applies the items one by one and stops at the first error. Database changes made by earlier
// items are not undone here, and the settings record may be partly merged, so a caller must not
// save it after a failure.
Result<void> apply_pull_batch(db::Connection& conn, AppConfig& s,
                              const std::vector<PullItem>& items, const std::string& secret,
                              const std::string& credential) {
    std::vector<PullItem> sorted = items;
    // Order is by bucket rank, then stamp, then id, whatever the order of arrival. An entry from
    // 08:00 comes after a mode from 09:00, and of two versions of one mode the later is applied
    // last.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PullItem& a, const PullItem& b) {
        const int ra = rank_bucket(a.bucket), rb = rank_bucket(b.bucket);
        if (ra != rb) return ra < rb;
        if (a.updated_at != b.updated_at) return a.updated_at < b.updated_at;
        return a.id < b.id;
    });
    for (const auto& item : sorted) {
        // A default Result is a success, so an item from an unknown bucket passes through without
        // stopping the batch.
        Result<void> applied;
        switch (rank_bucket(item.bucket)) {
            case 0: applied = apply_mode_pull(s, item); break;
            case 1: applied = apply_command_pull(s, item, secret, credential); break;
            case 2: applied = apply_settings_pull(s, item, secret, credential); break;
            case 3: applied = apply_provider_keys_pull(s, item, secret, credential); break;
            case 4: applied = apply_entry_pull(conn, item); break;
            case 5: applied = apply_dictionary_pull(conn, item); break;
            default: break;
        }
        if (!applied) return applied;
    }
    return {};
}

}  // namespace orvel::sync
