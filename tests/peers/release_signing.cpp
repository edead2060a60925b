/*
 * Makes minisign public keys and signatures from an Ed25519 key that the constructor generates.
 * The signing methods share one path: sign the data or its BLAKE2b-512 digest, sign that signature
 * joined with the trusted comment, lay both out as text and base64 the whole text. The key pair
 * and its id sit in Impl, so a signature verifies only against the public key of the same object.
 */
#include "peers/release_signing.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "common/base64.hpp"

namespace orvel::test {

namespace {

std::string b64(std::string_view s) {
    return base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

}  // namespace

struct ReleaseKey::Impl {
    EVP_PKEY* key = nullptr;
    // The length is given explicitly because these are raw bytes. The public key's comment shows
    // them in reverse order, as a little-endian number: 11 22 ... 88 becomes 8877665544332211.
    std::string key_id = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);

    std::string sign(std::string_view message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // An Ed25519 signature is always 64 bytes long.
        std::string sig(64, '\0');
        std::size_t len = sig.size();
        // The digest argument stays null because Ed25519 does its own hashing, and the message
        // must be passed whole in one call.
        if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1)
            throw std::runtime_error("Ed25519 signing failed");
        EVP_MD_CTX_free(ctx);
        return sig;
    }
};

ReleaseKey::ReleaseKey() : impl_(new Impl) {
    impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!impl_->key) throw std::runtime_error("Ed25519 key generation failed");
}

ReleaseKey::~ReleaseKey() {
    EVP_PKEY_free(impl_->key);
    delete impl_;
}

std::string ReleaseKey::public_key_b64() const {
    std::string pk(32, '\0');
    std::size_t len = pk.size();
    EVP_PKEY_get_raw_public_key(impl_->key, reinterpret_cast<unsigned char*>(pk.data()), &len);
    // The inner base64 covers 2 + 8 + 32 = 42 bytes: algorithm, key id and key. The outer one
    // covers the whole text.
    const std::string text = "untrusted comment: minisign public key 8877665544332211\n" +
                             b64("Ed" + impl_->key_id + pk) + "\n";
    return b64(text);
}

std::string ReleaseKey::sign_b64(std::string_view data, bool prehashed,
                                 std::string_view trusted_comment) const {
    std::string message(data);
    if (prehashed) {
        unsigned char h[64];
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
        message.assign(reinterpret_cast<char*>(h), n);
    }
    const std::string sig = impl_->sign(message);
    // The second signature covers the 64 raw signature bytes followed by the comment, without its
    // "trusted comment: " label. This ties the comment to the signature.
    const std::string global = impl_->sign(sig + std::string(trusted_comment));
    // The tag must agree with what was signed: "ED" tells a verifier to hash the data first, "Ed"
    // to use it as it is.
    const std::string text = "untrusted comment: signature from test key\n" +
                             b64((prehashed ? "ED" : "Ed") + impl_->key_id + sig) + "\n" +
                             "trusted comment: " + std::string(trusted_comment) + "\n" +
                             b64(global) + "\n";
    return b64(text);
}

// Expects the 64 raw digest bytes, not hex. Ed25519 is deterministic, so the result equals that of
// sign_b64 with prehashing for the same contents and comment.
std::string ReleaseKey::sign_digest_b64(std::string_view blake2b512,
                                        std::string_view trusted_comment) const {
    const std::string sig = impl_->sign(blake2b512);
    const std::string global = impl_->sign(sig + std::string(trusted_comment));
    const std::string text =
        "untrusted comment: signature from test key\n" + b64("ED" + impl_->key_id + sig) + "\n" +
        "trusted comment: " + std::string(trusted_comment) + "\n" + b64(global) + "\n";
    return b64(text);
}

std::string ReleaseKey::sign_b64_with_altered_comment(std::string_view data) const {
    unsigned char h[64];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), h, &n, EVP_blake2b512(), nullptr);
    const std::string sig = impl_->sign(std::string(reinterpret_cast<char*>(h), n));
    // Signs "timestamp:1" while the text below carries "timestamp:2", so the signature of the data
    // still verifies and only the one over the comment fails.
    const std::string global = impl_->sign(sig + "timestamp:1");
    const std::string text = "untrusted comment: x\n" + b64("ED" + impl_->key_id + sig) +
                             "\ntrusted comment: timestamp:2\n" + b64(global) + "\n";
    return b64(text);
}

}  // namespace orvel::test
