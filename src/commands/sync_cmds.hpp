#pragma once
// The settings window's commands that switch cloud sync on, and the one that
// stores the account service credential the sync data endpoints send.
#include "ipc/call.hpp"
#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "sync/host.hpp"

namespace orvel::app_state {
struct AppState;
}

namespace orvel::commands {

// The live settings, the announcement to the windows and data.db of a
// running program, as sync reaches them.
sync::SyncHost sync_host(ipc::AppHandle& app, app_state::AppState& state);

runtime::Task<ipc::Answer> enable_sync(ipc::Invocation call);
runtime::Task<ipc::Answer> enable_sync_start_fresh(ipc::Invocation call);
runtime::Task<ipc::Answer> enable_sync_restore(ipc::Invocation call);

// "token": the credential as typed; blank forgets it, and the masked form
// the window was shown keeps the stored one. Replies with the window's form
// of the saved record.
runtime::Task<ipc::Answer> set_account_token(ipc::Invocation call);

}  // namespace orvel::commands
