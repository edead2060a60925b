/*
 * Encrypts and decrypts two kinds of synced secret with AES-256-GCM: single header values as
 * prefixed text, and the provider keys as a JSON envelope. Both derive a key from the account
 * secret through derive(), under different info strings, so neither kind opens as the other.
 * Sealing draws a random nonce and stores it beside the ciphertext; opening checks sizes, derives
 * the key again and releases the text only once the tag has matched. Nothing is cached: keys are
 * derived per call and wiped on return.
 */
#include "sync/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "common/base64.hpp"
#include "common/json_strict.hpp"
#include "common/text.hpp"

namespace orvel::sync::crypto {
namespace {

namespace jr = json_read;
using nlohmann::json;

// Salt and info both enter the key derivation, so changing either makes every envelope already
// written impossible to open.
constexpr std::string_view kSalt = "pebra-mirt-zovu";
constexpr std::string_view kInfo = "tabulars-nots-w3";
// Nonce and tag sizes in bytes. They also fix the layout of stored data, because the opening
// functions split by them.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// The parsed fields as received: nonce and ciphertext are still base64 text, and the version has
// not been checked.
struct Envelope {
    std::uint32_t v = 0;
    std::string updated_at;
    std::string nonce;
    std::string ciphertext;
};

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// The key exists only on this stack frame and is wiped when it goes.
struct Key {
    std::array<unsigned char, 32> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// HKDF with SHA-256 fills all 32 bytes of `key`. The same secret and info give the same key, which
// is how another device can open what this one sealed. On failure the content of `key` must not be
// used.
Result<void> derive(std::string_view secret, Key& key, std::string_view info = kInfo) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // Goes in as the room available and comes back as the length written; the final comparison
    // refuses a short key.
    size_t len = key.bytes.size();
    // An empty secret is still keying material; OpenSSL wants a non-null pointer.
    static const unsigned char kEmpty = 0;
    const auto* ikm =
        secret.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(secret.data());
    // The order is fixed: init, then the parameters, then derive. The || chain stops at the first
    // failure, so a null context never reaches a call.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(kSalt.data()),
                                    static_cast<int>(kSalt.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm, static_cast<int>(secret.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), key.bytes.data(), &len) != 1 || len != key.bytes.size())
        return fail("key derivation failed");
    return {};
}

// Accepts an object with named fields, or an array of exactly four elements in the order v,
// updated_at, nonce, ciphertext. Any 32-bit version passes, so the caller that decrypts has to
// check it.
Result<Envelope> read_envelope(std::string_view text) {
    return jr::decode(text, [](const json& j) {
        Envelope e;
        if (j.is_array()) {
            if (j.size() < 4)
                throw jr::ShapeError("invalid length " + std::to_string(j.size()) +
                                     ", expected struct ProviderKeysEnvelope with 4 elements");
            if (j.size() > 4)
                throw jr::ShapeError("trailing elements in struct ProviderKeysEnvelope");
            if (!j[0].is_number_unsigned() || j[0].get<std::uint64_t>() > UINT32_MAX)
                jr::invalid_type(j[0], "u32");
            e.v = static_cast<std::uint32_t>(j[0].get<std::uint64_t>());
            e.updated_at = jr::as_string(j[1]);
            e.nonce = jr::as_string(j[2]);
            e.ciphertext = jr::as_string(j[3]);
            return e;
        }
        if (!j.is_object()) jr::invalid_type(j, "struct ProviderKeysEnvelope");
        e.v = static_cast<std::uint32_t>(jr::req_unsigned(j, "v", UINT32_MAX));
        e.updated_at = jr::req_string(j, "updated_at");
        e.nonce = jr::req_string(j, "nonce");
        e.ciphertext = jr::req_string(j, "ciphertext");
        return e;
    });
}

// Maps a base64 character to its six bits, for example 'b' to 27 and '0' to 52. '=' gives -1 like
// any foreign character, which is how misplaced padding is caught.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Takes only padded standard base64 without white space, four characters at a time. "TWE=" gives
// 19, 22, 4, so n is 0x4D6100 and the output is "Ma". Empty text decodes to an empty string.
Result<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return fail("base64: invalid length");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // Padding counts only at the end of the last group. An '=' elsewhere, as in "TQ=x", goes
        // on to sextet() and is reported with its offset.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = sextet(text[i + static_cast<std::size_t>(k)]);
            if (v[k] < 0) return fail("base64: invalid byte at offset " + std::to_string(i + k));
        }
        const std::uint32_t n =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // The bits that padding leaves over must be zero, so each byte string has a single
        // accepted spelling: "TWF=" gives 0x4D6140, and its low byte 0x40 is refused.
        if (pad == 2 && (n & 0xFFFF) != 0) return fail("base64: invalid last symbol");
        if (pad == 1 && (n & 0xFF) != 0) return fail("base64: invalid last symbol");
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

namespace {

// AES-256-GCM under a key derived for `info`: nonce, then ciphertext and tag.
Result<std::string> seal_bytes(std::string_view secret, std::string_view info,
                               std::string_view plaintext) {
    Key key;
    if (auto d = derive(secret, key, info); !d) return std::unexpected(d.error());
    std::array<unsigned char, kNonce> nonce{};
    // A fresh nonce per call is essential: the key is the same for every value of an account, and
    // GCM loses its protection when a nonce repeats under one key. It also makes the same value
    // seal to a different text each time.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return fail("random source failed");
    // The OpenSSL call below takes its length as an int, so the size is bounded before the cast.
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX - 64))
        return fail("plaintext too long for AES-GCM");
    // GCM ciphertext is as long as its plaintext: 5 bytes give 12 + 5 + 16 = 33.
    std::string out(kNonce + plaintext.size() + kTag, '\0');
    std::memcpy(out.data(), nonce.data(), kNonce);
    auto* sealed = reinterpret_cast<unsigned char*>(out.data()) + kNonce;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    // The nonce length is set after choosing the cipher and before passing key and nonce. The tag
    // exists only after the final step, so it is fetched last and written right behind the
    // ciphertext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), sealed, &len,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), sealed + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, sealed + plaintext.size()) != 1)
        return fail("aead::Error");
    return out;
}

// The plaintext of seal_bytes' output, or "decrypt_failed".
Result<std::string> open_bytes(std::string_view secret, std::string_view info,
                               std::string_view nonce, std::string_view sealed) {
    if (nonce.size() != kNonce) return fail("invalid nonce length");
    // Must come before the subtraction below, which would wrap round to a huge size for a text
    // shorter than the tag.
    if (sealed.size() < kTag) return fail("decrypt_failed");
    Key key;
    if (auto d = derive(secret, key, info); !d) return std::unexpected(d.error());
    const std::size_t body = sealed.size() - kTag;
    std::string plain(body, '\0');
    // Copied because the OpenSSL control call takes a non-const pointer, while `sealed` is a
    // read-only view.
    std::string tag(sealed.substr(body));
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    // DecryptUpdate writes text before anything is verified; only DecryptFinal compares the tag.
    // Until `ok` is true `plain` must not be used, and a wrong secret shows up only at that last
    // step.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(),
                           reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes,
                          static_cast<int>(body)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &fin) == 1;
    if (!ok) {
        // The buffer may hold decrypted but unverified bytes, so it is wiped before being
        // released.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("decrypt_failed");
    }
    return plain;
}

// Binds the key to header values. Like the salt, it must stay the same for sealed values to open.
constexpr std::string_view kHeaderInfo = "orvel-webhook-header-v1";
constexpr std::string_view kSealedPrefix = "orvel-sealed:1:";

}  // namespace

// Looks at the prefix alone; whether the rest decodes and opens is known only after
// open_header_value.
bool is_sealed_header_value(std::string_view text) {
    return text.starts_with(kSealedPrefix);
}

// The whole of seal_bytes' output goes into one base64 text behind the prefix. A 5-byte value
// seals to 33 bytes, which is 44 characters, or 59 with the 15 of the prefix.
Result<std::string> seal_header_value(std::string_view secret, std::string_view value) {
    auto sealed = seal_bytes(secret, kHeaderInfo, value);
    if (!sealed) return std::unexpected(sealed.error());
    std::string out(kSealedPrefix);
    out += base64_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()));
    return out;
}

Result<std::string> open_header_value(std::string_view secret, std::string_view sealed) {
    if (!is_sealed_header_value(sealed)) return fail("not a sealed value");
    auto bytes = base64_decode_strict(sealed.substr(kSealedPrefix.size()));
    if (!bytes) return std::unexpected(bytes.error());
    // 28 bytes is the size of a sealed empty value. Anything shorter is refused here, before
    // substr() could be given a start beyond the end.
    if (bytes->size() < kNonce + kTag) return fail("decrypt_failed");
    const std::string_view all(*bytes);
    auto plain = open_bytes(secret, kHeaderInfo, all.substr(0, kNonce), all.substr(kNonce));
    if (!plain) return plain;
    if (!text::is_valid_utf8(*plain)) {
        OPENSSL_cleanse(plain->data(), plain->size());
        return fail("invalid utf-8 sequence in a sealed value");
    }
    return plain;
}

// Same cipher steps as seal_bytes, but under kInfo and with the nonce in a field of its own, so
// `out` holds just ciphertext and tag. `updated_at` is stored in clear, which lets
// envelope_updated_at read it without the secret.
Result<std::string> encrypt_provider_keys_json(std::string_view secret, std::string_view updated_at,
                                               std::string_view plaintext) {
    Key key;
    if (auto d = derive(secret, key); !d) return std::unexpected(d.error());
    std::array<unsigned char, kNonce> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        return fail("random source failed");
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX - 64))
        return fail("plaintext too long for AES-GCM");
    std::vector<unsigned char> out(plaintext.size() + kTag);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out.data() + plaintext.size()) !=
            1)
        return fail("aead::Error");
    nlohmann::ordered_json envelope;
    envelope["v"] = 1;
    envelope["updated_at"] = std::string(updated_at);
    envelope["nonce"] = base64_encode(std::span<const std::uint8_t>(nonce.data(), nonce.size()));
    envelope["ciphertext"] = base64_encode(std::span<const std::uint8_t>(out.data(), out.size()));
    return envelope.dump();
}

Result<std::string> decrypt_provider_keys_json(std::string_view secret,
                                               std::string_view envelope_text) {
    auto envelope = read_envelope(envelope_text);
    if (!envelope) return std::unexpected(envelope.error());
    // Checked before any decoding, so an envelope of another version gets this distinct error
    // instead of a base64 or decryption one.
    if (envelope->v != 1) return fail("unsupported_keys_envelope");
    auto nonce = base64_decode_strict(envelope->nonce);
    if (!nonce) return std::unexpected(nonce.error());
    auto sealed = base64_decode_strict(envelope->ciphertext);
    if (!sealed) return std::unexpected(sealed.error());
    // Both sizes are settled before the cipher runs: it reads exactly 12 nonce bytes, and `body`
    // below needs at least a full tag.
    if (nonce->size() != kNonce) return fail("invalid nonce length");
    if (sealed->size() < kTag) return fail("decrypt_failed");
    Key key;
    if (auto d = derive(secret, key); !d) return std::unexpected(d.error());
    const std::size_t body = sealed->size() - kTag;
    std::string plain(body, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(sealed->data());
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(),
                           reinterpret_cast<const unsigned char*>(nonce->data())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes,
                          static_cast<int>(body)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, bytes + body) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &fin) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("decrypt_failed");
    }
    // A matching tag proves the bytes are those that were encrypted, not that they are text, so
    // the encoding is checked separately and a refused result is wiped.
    if (!text::is_valid_utf8(plain)) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("invalid utf-8 sequence in the decrypted keys");
    }
    return plain;
}

// Needs no secret and does not look at the version, but the envelope still has to be complete: a
// missing nonce fails here too.
Result<std::string> envelope_updated_at(std::string_view envelope) {
    auto read = read_envelope(envelope);
    if (!read) return std::unexpected(read.error());
    return read->updated_at;
}

}  // namespace orvel::sync::crypto
