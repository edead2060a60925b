// The provider-key envelope: sealing, opening, and every way a wrong secret
// or an altered envelope must fail without giving anything back.
#include "sync/crypto.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvel::sync::crypto {
namespace {

using nlohmann::json;

// Opening has to return this text byte for byte, not merely an equal map, since the tests compare
// strings.
const std::string kKeys = R"({"groq":"gsk_live_0123","openai":"sk-proj-abcd"})";

// Replaces one field, or adds it if it is not there. The dump sorts the keys, so the result
// differs in key order from a sealed envelope, and the tests that still open it also show that
// order does not matter.
std::string with_field(const std::string& envelope, const std::string& key, json value) {
    auto j = json::parse(envelope);
    j[key] = std::move(value);
    return j.dump();
}

TEST(KeyEnvelope, SealsAndOpensWithTheSameSecret) {
    auto sealed = encrypt_provider_keys_json("secret-1", "2025-03-01T10:00:00+00:00", kKeys);
    ASSERT_TRUE(sealed) << sealed.error().message();
    // Pins the field order and the compact form of the written text up to the nonce, whose value
    // changes with every sealing.
    EXPECT_TRUE(sealed->starts_with(R"({"v":1,"updated_at":"2025-03-01T10:00:00+00:00","nonce":")"))
        << *sealed;
    EXPECT_EQ(sealed->find("gsk_live_0123"), std::string::npos);
    EXPECT_EQ(sealed->find("secret-1"), std::string::npos);
    auto opened = decrypt_provider_keys_json("secret-1", *sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, kKeys);
    // Reading the stamp takes no secret, so a caller can compare dates before it tries to open
    // anything.
    EXPECT_EQ(*envelope_updated_at(*sealed), "2025-03-01T10:00:00+00:00");
}

// Secret, stamp and plain text are the same in both calls, so any difference must come from the
// nonce. Both envelopes must still open, as each carries its own nonce.
TEST(KeyEnvelope, EveryEncryptionDrawsANewNonce) {
    auto a = encrypt_provider_keys_json("s", "t", kKeys);
    auto b = encrypt_provider_keys_json("s", "t", kKeys);
    ASSERT_TRUE(a && b);
    EXPECT_NE(json::parse(*a)["nonce"], json::parse(*b)["nonce"]);
    EXPECT_NE(json::parse(*a)["ciphertext"], json::parse(*b)["ciphertext"]);
    EXPECT_EQ(*decrypt_provider_keys_json("s", *a), kKeys);
    EXPECT_EQ(*decrypt_provider_keys_json("s", *b), kKeys);
}

TEST(KeyEnvelope, AnEmptyMapHasTheLengthsOfTwoBytesAndTheTag) {
    auto sealed = encrypt_provider_keys_json("s", "t", "{}");
    ASSERT_TRUE(sealed);
    auto j = json::parse(*sealed);
    // The 2 bytes of "{}" and a 16-byte tag make 18 bytes, which is 6 groups of three and so 24
    // base64 characters. The 12-byte nonce gives 16 characters in the same way.
    EXPECT_EQ(j["ciphertext"].get<std::string>().size(), 24u);
    EXPECT_EQ(j["nonce"].get<std::string>().size(), 16u);
}

TEST(KeyEnvelope, AnyOtherSecretFails) {
    auto sealed = encrypt_provider_keys_json("secret-1", "t", kKeys);
    ASSERT_TRUE(sealed);
    // Near misses on purpose: a space at either end or another case is a different secret, so the
    // secret must be neither trimmed nor folded before use.
    for (const char* wrong : {"secret-2", "secret-1 ", " secret-1", "Secret-1", ""}) {
        auto opened = decrypt_provider_keys_json(wrong, *sealed);
        ASSERT_FALSE(opened) << wrong;
        EXPECT_EQ(opened.error().message(), "decrypt_failed") << wrong;
    }
}

TEST(KeyEnvelope, AnEmptySecretStillSealsAndOpensOnlyWithAnEmptySecret) {
    auto sealed = encrypt_provider_keys_json("", "t", kKeys);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*decrypt_provider_keys_json("", *sealed), kKeys);
    EXPECT_FALSE(decrypt_provider_keys_json(" ", *sealed));
}

TEST(KeyEnvelope, AlteredPartsFailButTheStampIsNotBound) {
    auto sealed = encrypt_provider_keys_json("k", "2025-01-01T00:00:00+00:00", kKeys);
    ASSERT_TRUE(sealed);
    const auto j = json::parse(*sealed);
    // The stamp lies outside what the tag covers, so a changed one still opens. The nonce and the
    // ciphertext below are covered.
    EXPECT_EQ(*decrypt_provider_keys_json("k", with_field(*sealed, "updated_at", "2030")), kKeys);

    // Swaps the first character for another valid base64 one. The text still decodes, so the
    // failure has to come from the tag check and not from the decoder.
    auto flip = [](std::string b64) {
        b64[0] = b64[0] == 'A' ? 'B' : 'A';
        return b64;
    };
    for (const char* field : {"nonce", "ciphertext"}) {
        auto altered = with_field(*sealed, field, flip(j[field].get<std::string>()));
        auto opened = decrypt_provider_keys_json("k", altered);
        ASSERT_FALSE(opened) << field;
        EXPECT_EQ(opened.error().message(), "decrypt_failed") << field;
    }
    // Shorter than the tag.
    auto cut = decrypt_provider_keys_json("k", with_field(*sealed, "ciphertext", "AAAA"));
    ASSERT_FALSE(cut);
    // "AAAA" decodes to 3 bytes, too few to hold a 16-byte tag. It must give the same message as a
    // wrong secret.
    EXPECT_EQ(cut.error().message(), "decrypt_failed");
}

TEST(KeyEnvelope, ReadingRules) {
    auto sealed = encrypt_provider_keys_json("k", "stamp", kKeys);
    ASSERT_TRUE(sealed);
    const auto j = json::parse(*sealed);

    // The version is checked when opening, with a message of its own, yet the stamp of such an
    // envelope stays readable.
    auto v2 = with_field(*sealed, "v", 2);
    EXPECT_EQ(decrypt_provider_keys_json("k", v2).error().message(), "unsupported_keys_envelope");
    EXPECT_EQ(*envelope_updated_at(v2), "stamp");

    auto no_nonce = j;
    no_nonce.erase("nonce");
    auto missing = decrypt_provider_keys_json("k", no_nonce.dump());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("nonce"), std::string::npos);

    EXPECT_EQ(*decrypt_provider_keys_json("k", with_field(*sealed, "extra", 5)), kKeys);

    const std::string n = j["nonce"].get<std::string>();
    const std::string c = j["ciphertext"].get<std::string>();
    // Built by hand because a json object cannot hold "v" twice. Both values are equal, so it is
    // the repetition itself that is refused.
    std::string twice =
        R"({"v":1,"v":1,"updated_at":"s","nonce":")" + n + R"(","ciphertext":")" + c + R"("})";
    EXPECT_FALSE(decrypt_provider_keys_json("k", twice));

    // An array is accepted as well, with the values in the order version, stamp, nonce,
    // ciphertext. It must have all four, as the two-element case shows.
    const std::string positional = json::array({1, "stamp", n, c}).dump();
    EXPECT_EQ(*decrypt_provider_keys_json("k", positional), kKeys);
    auto short_array = decrypt_provider_keys_json("k", json::array({1, "stamp"}).dump());
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().message().find("struct ProviderKeysEnvelope with 4 elements"),
              std::string::npos)
        << short_array.error().message();
    auto scalar = decrypt_provider_keys_json("k", "5");
    ASSERT_FALSE(scalar);
    EXPECT_NE(scalar.error().message().find("struct ProviderKeysEnvelope"), std::string::npos);
}

TEST(KeyEnvelope, Base64IsStrict) {
    auto sealed = encrypt_provider_keys_json("k", "t", kKeys);
    ASSERT_TRUE(sealed);
    const auto j = json::parse(*sealed);
    std::string url_safe = j["ciphertext"].get<std::string>();
    // '-' belongs to the URL-safe alphabet, and this decoder takes the standard one. Position 1 is
    // well inside the data, so padding plays no part.
    url_safe[1] = '-';
    EXPECT_FALSE(decrypt_provider_keys_json("k", with_field(*sealed, "ciphertext", url_safe)));
    std::string unpadded = j["nonce"].get<std::string>();  // 12 bytes: no padding at all
    // The nonce is already 16 characters, so the extra "=" makes 17, which is not a multiple of
    // four.
    EXPECT_FALSE(decrypt_provider_keys_json("k", with_field(*sealed, "nonce", unpadded + "=")));
    // Q stands for 010000, so "QQ" holds the eight bits of 'A' (01000001) and four spare zero
    // bits. R is 010001, which sets a spare bit: a second spelling of the same byte, and refused
    // for that reason.
    EXPECT_FALSE(base64_decode_strict("QQ"));    // padding missing
    EXPECT_FALSE(base64_decode_strict("QR=="));  // unused bits set
    EXPECT_EQ(*base64_decode_strict("QQ=="), "A");
    EXPECT_EQ(*base64_decode_strict(""), "");
    // A nonce of another length decodes but cannot be used.
    EXPECT_FALSE(decrypt_provider_keys_json("k", with_field(*sealed, "nonce", "QUFBQQ==")));
}

}  // namespace
}  // namespace orvel::sync::crypto
