#pragma once
// The provider keys and the webhooks' header values as they travel: sealed
// with AES-256-GCM under a key derived (HKDF-SHA-256) from the account's sync
// encryption secret, so the account service holds them without being able
// to read them.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvel::sync::crypto {

// {"v":1,"updated_at":…,"nonce":…,"ciphertext":…}, compact, with a fresh
// random nonce on every call.
Result<std::string> encrypt_provider_keys_json(std::string_view secret, std::string_view updated_at,
                                               std::string_view plaintext);

// The plaintext; "unsupported_keys_envelope" for another version,
// "decrypt_failed" for a wrong secret or an altered envelope.
Result<std::string> decrypt_provider_keys_json(std::string_view secret, std::string_view envelope);

// A webhook header value as it travels: "orvel-sealed:1:" and the base64 of
// nonce, ciphertext and tag, under a key derived from the secret for this
// use alone. A fresh nonce on every call.
Result<std::string> seal_header_value(std::string_view secret, std::string_view value);
// The value; "decrypt_failed" for a wrong secret or an altered text.
Result<std::string> open_header_value(std::string_view secret, std::string_view sealed);
bool is_sealed_header_value(std::string_view text);

// The envelope's stamp, read without any secret.
Result<std::string> envelope_updated_at(std::string_view envelope);

// Strict standard base64: canonical padding, zero unused bits.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace orvel::sync::crypto
