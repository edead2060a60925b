#pragma once
// What a push sends and how a successful push is settled: local changes of
// entries, dictionary terms, modes, voice commands, the synced settings and
// the sealed provider keys become push items; once the service holds a
// batch, its records stop being pending.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "db/sqlite.hpp"
#include "sync/client.hpp"

namespace orvel::sync {

// Reads only; the secret seals the provider keys. A failure to seal them
// fails the whole collection, so nothing is pushed in that cycle.
Result<std::vector<PushItem>> collect_push_items(db::Connection& conn,
                                                 const config::AppConfig& settings,
                                                 const std::string& secret);

// Marks the batch's records as travelled, by id. The caller saves `settings`.
Result<void> finalize_after_push(db::Connection& conn, config::AppConfig& settings,
                                 const std::vector<PushItem>& pushed);

}  // namespace orvel::sync
