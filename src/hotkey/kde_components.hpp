#pragma once
// Plasma 5.27 files the portal's shortcuts under a kglobalaccel component
// named after the session token, and keeps it, keys and all, once the session
// is gone. A start under a new token (its record lost, a fresh data folder)
// would then get every key refused as taken by that earlier component, with
// the bind still answered as if it were given.
#include <cstddef>
#include <string_view>

namespace orvel::hotkey {

// Whether a kglobalaccel component name is one of this program's session
// tokens ("orvel_" and 32 hex digits).
bool is_own_token_component(std::string_view unique_name);

// Removes the components of this program's earlier tokens that no session
// uses any more (an Orvel still running keeps its own), so their keys are
// free again; how many went. Blocking: a few calls to kglobalaccel on the
// session bus, none when it is not there.
std::size_t drop_stale_kde_components(std::string_view current_token);

}  // namespace orvel::hotkey
