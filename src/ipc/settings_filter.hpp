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

// The copy for the overlay window, which needs neither a credential nor an
// address: the copy above without any provider key map, any command's
// action, or the account's e-mail.
nlohmann::json settings_for_overlay(const nlohmann::json& config);

// A webhook address as a window may see it: the userinfo and every query
// value masked like a provider key (either may carry a token). Scheme,
// host, port, path and the query's names stay readable.
std::string mask_webhook_url(std::string_view url);

// Whether two webhook addresses name the same scheme, host and port.
bool same_webhook_origin(std::string_view a, std::string_view b);

// An address back from a window: a masked userinfo or query value takes the
// stored address's (query values by name, in order) when both addresses name
// the same origin, and is dropped otherwise, so a stored token never goes to
// a host the user did not type it for.
std::string restore_webhook_url(std::string_view sent, std::string_view stored);

// A voice command record as a window may see it: its webhook's header
// values and address masked (they carry bearer credentials).
void mask_command_headers(nlohmann::json& command);

// A command record back from a window: a header value in a masked form
// takes the value of the same header of `stored_command`, and is dropped
// when there is none or when the webhook's address now names another
// origin; the address is restored as restore_webhook_url says.
void restore_command_headers(nlohmann::json& command, const nlohmann::json* stored_command);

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
