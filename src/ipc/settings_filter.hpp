#pragma once
// Keeps credentials on the native side: a settings record sent to a window
// carries masked forms of the provider keys, of the webhooks' headers and of
// the account secrets, and a record coming back from a window keeps the
// stored values wherever it lacks them or still carries their masked forms.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvel::ipc {

// The masked form of a provider key the settings window shows: the first
// four characters, "…" and the last four for keys of 16 characters or more,
// else eight dots. A text already in a masked form is returned unchanged.
std::string mask_secret(std::string_view secret);

// The form of a credential the windows never need to read (account and sync
// tokens): eight dots, whatever its value; only its presence shows.
std::string mask_token(std::string_view secret);

// Whether a text has one of the masked forms above.
bool looks_masked(std::string_view text);

// The copy of a settings record that may be sent to a window.
nlohmann::json settings_for_window(const nlohmann::json& config);

// The copy for the overlay window, which never needs a provider key: the
// copy above with every provider key map and every webhook's headers emptied.
nlohmann::json settings_for_overlay(const nlohmann::json& config);

// A voice command record as a window may see it: its webhook's header
// values masked like provider keys (they carry bearer credentials).
void mask_command_headers(nlohmann::json& command);

// A command record back from a window: a header value in a masked form
// takes the value of the same header in `stored_headers` (the stored
// command's map), and is dropped when there is none.
void restore_command_headers(nlohmann::json& command, const nlohmann::json* stored_headers);

// The record to store when a window sends `incoming` while `stored` is held:
// a secret the window left out, sent as null or sent in a masked form keeps
// its stored value; a masked form with nothing stored behind it is dropped.
// Webhook headers are matched by command id and header name.
nlohmann::json merge_incoming_settings(const nlohmann::json& incoming,
                                       const nlohmann::json& stored);

// A key a window sends back for a command: the stored key when the window
// sent a masked form, else what it sent.
std::string resolve_window_secret(std::string_view sent, std::string_view stored);

}  // namespace orvel::ipc
