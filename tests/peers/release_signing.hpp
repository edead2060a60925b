#pragma once
// A release signing key for update tests: an Ed25519 key made with OpenSSL,
// its minisign public key and minisign signatures, both as the base64 of
// their text files, the form the release manifest and the configuration use.
#include <string>
#include <string_view>

namespace orvel::test {

class ReleaseKey {
public:
    ReleaseKey();
    ~ReleaseKey();
    ReleaseKey(const ReleaseKey&) = delete;
    ReleaseKey& operator=(const ReleaseKey&) = delete;

    // base64 of "untrusted comment: ...\n<base64 Ed|keyid|pk>\n".
    std::string public_key_b64() const;
    // base64 of the .minisig text; `prehashed` signs BLAKE2b-512 ("ED").
    std::string sign_b64(std::string_view data, bool prehashed = true,
                         std::string_view trusted_comment = "timestamp:1700000000") const;
    // A prehashed ("ED") signature of contents whose BLAKE2b-512 digest the
    // caller computed, for packages too large to hold.
    std::string sign_digest_b64(std::string_view blake2b512,
                                std::string_view trusted_comment = "timestamp:1700000000") const;
    // The same signature with its trusted comment replaced after signing.
    std::string sign_b64_with_altered_comment(std::string_view data) const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace orvel::test
