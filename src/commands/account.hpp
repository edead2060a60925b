#pragma once
// The maker's account: browser sign-in with a proof-key pair, completion by
// deep link or pasted code, profile and avatar, sign-out. Every request
// goes to the base address in `recipe_library_url`, and the device token
// (the account credential) only when that address is https or loopback.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace orvel::commands {

namespace account {

inline constexpr std::string_view kLog = "orvel_voice::commands::account";
// The largest profile picture accepted either way (512 KiB).
inline constexpr std::size_t kAvatarLimit = 524288;

// 32 random bytes as URL-safe base64 without padding: 43 characters.
std::string random_base64url_32();
// SHA-256 of the verifier's characters, URL-safe base64 without padding.
std::string pkce_challenge(std::string_view verifier);
// COMPUTERNAME, else HOSTNAME, trimmed; none when blank.
std::optional<std::string> device_display_name();
// <base without trailing '/'>/auth/device?challenge=…&fp=…[&name=…], form
// encoded; "bad_base_url: …" when it is no absolute URL, and
// "insecure_account_service_url" when it is neither https nor loopback.
std::expected<std::string, std::string> sign_in_page_url(std::string_view base_url,
                                                         std::string_view challenge,
                                                         std::string_view fingerprint,
                                                         const std::optional<std::string>& name);

// The code of a sign-in callback: scheme "orvel" (any case), host "auth"
// and the first non-empty form-decoded "code" of the query.
std::optional<std::string> auth_code_from_deep_link(std::string_view url);

// "data:image/webp;base64,…" for a WebP picture of at most kAvatarLimit
// bytes; "invalid_avatar_content_type" or "avatar_too_large" otherwise.
std::expected<std::string, std::string> account_avatar_data_url(
    const std::optional<std::string>& content_type, std::string_view bytes);

// A failed reply's text: the string "error" member of its JSON object body,
// else "http_<status>".
std::string account_server_error(int status, std::string_view body);

// The verifier of the sign-in waiting for its code (memory only).
void put_pending_verifier(std::string verifier);
std::optional<std::string> pending_verifier();
// Empties the slot only when it still holds `used` (not replaced by a newer
// sign-in, not consumed by another exchange); tells whether it did.
bool consume_pending_verifier(std::string_view used);
void clear_pending_verifier();

// Exchanges a sign-in code with the pending verifier for the device token,
// stores it and prepares sync. The error texts are those the windows know
// ("empty_code", "no_pending_sign_in", "network_error: …", the service's
// code, "http_<status>", "parse_failed: …", "save_failed: …").
runtime::Task<std::expected<void, std::string>> run_sign_in_exchange(ipc::AppHandle& app,
                                                                     std::string code);

// A callback URL the desktop handed over: starts its exchange in the
// background, unless it has no code, no sign-in is pending, or the same code
// is already being (or was) exchanged in this run.
void spawn_account_sign_in_from_deep_link(ipc::AppHandle& app, const std::string& url);
// The URLs of one open request, in order; those without a code are ignored.
void handle_opened_urls(ipc::AppHandle& app, const std::vector<std::string>& urls);

}  // namespace account

runtime::Task<ipc::Answer> begin_sign_in(ipc::Invocation call);
runtime::Task<ipc::Answer> complete_sign_in(ipc::Invocation call);
runtime::Task<ipc::Answer> get_account(ipc::Invocation call);
runtime::Task<ipc::Answer> update_account_profile(ipc::Invocation call);
runtime::Task<ipc::Answer> get_account_avatar(ipc::Invocation call);
runtime::Task<ipc::Answer> upload_account_avatar(ipc::Invocation call);
runtime::Task<ipc::Answer> remove_account_avatar(ipc::Invocation call);
runtime::Task<ipc::Answer> sign_out(ipc::Invocation call);
runtime::Task<ipc::Answer> skip_onboarding_with_defaults(ipc::Invocation call);

}  // namespace orvel::commands
