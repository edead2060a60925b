#pragma once
// Keeps credentials on the native side: a settings record sent to a window
// carries masked forms of the provider keys and of the account secrets, and a
// record coming back from a window keeps the stored values wherever it lacks
// them or still carries their masked forms.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvel::ipc {

// The masked form the settings window shows: eight dots for 8 characters or
// fewer, else the first four, "…", and the last four.
std::string mask_secret(std::string_view secret);

// The copy of a settings record that may be sent to a window.
nlohmann::json settings_for_window(const nlohmann::json& config);

// The record to store when a window sends `incoming` while `stored` is held.
nlohmann::json merge_incoming_settings(const nlohmann::json& incoming,
                                       const nlohmann::json& stored);

// A key a window sends back for a command: the stored key when the window
// sent the masked form of it, else what it sent.
std::string resolve_window_secret(std::string_view sent, std::string_view stored);

}  // namespace orvel::ipc
