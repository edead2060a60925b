/*
 * Checks how request paths become asset bodies, first on a small hand-made table and then on the
 * one embedded in the program. The fixture builds the small table anew for each test, and lookups
 * go either through resolve_asset, which falls back to the main document, or through the table's
 * own get and find, which do not. Separate tests cover percent-decoding and Brotli round trips.
 * The embedded-asset tests pin counts, names and shared drawings of the real interface, so they
 * need updating when its files change.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

namespace orvel::shell {
namespace {

// Only the leading signature is genuine in these three samples; the text after it is filler,
// enough for type detection but not for a decoder.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif";
const std::string kWoff2 = "wOF2font-bytes";

// A table shaped like the interface's: documents, scripts, logos with shared
// contents, fonts and images.
class ResolveTest : public ::testing::Test {
protected:
    // Holds 14 keys, of which the two logos have the same body. A fatal failure here keeps
    // GoogleTest from running the test body, so table() is not reached without a table.
    void SetUp() override {
        auto built = OwnedAssetTable::build({
            {"/index.html", "<!doctype html><title>Orvel</title>"},
            {"/overlay.html", "<!doctype html><title>Orvel Overlay</title>"},
            {"/assets/main-AbCdEf12.js", "export const main = 1;"},
            {"/assets/main-Cx8j0P_1.css", "body{}"},
            {"/logo/orvel-logo.svg", "<svg/>"},
            {"/logo/orvel-logo-square.svg", "<svg/>"},
            {"/logo/providers/ATTRIBUTION.txt", "marks of their owners"},
            {"/logo/providers/moonshine.png", kPng},
            {"/assets/ear-black-DehTRCN-.jpg", kJpeg},
            {"/assets/fraunces-normal-540-Aebk5oNS.woff2", kWoff2},
            {"/docs/index.html", "<p>docs</p>"},
            {"/my file.txt", "spaced"},
            {"/data.json", "{\"a\":1}"},
            {"/module.mjs", "export {}"},
        });
        ASSERT_TRUE(built) << built.error().to_string();
        owned_ = std::move(*built);
    }
    // Valid only after SetUp has succeeded; the reference lasts as long as the fixture's `owned_`.
    const AssetTable& table() const { return owned_->table(); }
    std::unique_ptr<OwnedAssetTable> owned_;
};

// Each case shows where the lookup stops. "/overlay/" loses its slash, has no exact entry as
// "/overlay" and is found as "/overlay.html". "/docs" has neither an exact entry nor "/docs.html",
// so "/docs/index.html" answers. A path that fits none of the forms ends at "/index.html", so a
// lookup in this table always yields a document.
TEST_F(ResolveTest, PathsResolveByTheRulesInOrder) {
    struct Case {
        std::string_view path, key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/overlay", "/overlay.html"},                   // ".html" form
        {"/overlay/", "/overlay.html"},                  // one trailing slash dropped first
        {"/docs", "/docs/index.html"},                   // "/index.html" form
        {"/settings", "/index.html"},                    // a page name of the interface
        {"/assets/missing-XXXXXXXX.js", "/index.html"},  // never a not-found answer
        {"/INDEX.HTML", "/index.html"},                  // case-sensitive: only the last fallback
        {"/Overlay", "/index.html"},
        {"/my%20file.txt", "/my file.txt"},  // decoded before the lookup
        {"/logo/orvel-logo-square.svg", "/logo/orvel-logo-square.svg"},
        {"index.html", "/index.html"},  // no leading slash
    };
    for (const auto& c : cases) {
        auto r = resolve_asset(table(), c.path);
        // Fatal, because the key is read through the result on the next line.
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->key, c.key) << c.path;
    }
}

TEST_F(ResolveTest, MissingScriptIsAnsweredWithTheMainDocument) {
    auto r = resolve_asset(table(), "/assets/overlay-XXXX.js");
    ASSERT_TRUE(r);
    // The type follows the document that is served, not the ".js" in the path that was asked for.
    EXPECT_EQ(r->content_type, "text/html");
    EXPECT_EQ(r->body, "<!doctype html><title>Orvel</title>");
}

TEST_F(ResolveTest, ContentTypesComeFromSignatureThenExtension) {
    struct Case {
        std::string_view path, type;
    };
    // In these cases signature and extension agree, or the body has no signature; the direct calls
    // after the loop are the ones that set them against each other.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/main-AbCdEf12.js", "text/javascript"},
        {"/module.mjs", "text/javascript"},
        {"/assets/main-Cx8j0P_1.css", "text/css"},
        {"/logo/orvel-logo.svg", "image/svg+xml"},
        {"/logo/providers/ATTRIBUTION.txt", "text/plain"},
        {"/data.json", "application/json"},
        {"/logo/providers/moonshine.png", "image/png"},
        {"/assets/ear-black-DehTRCN-.jpg", "image/jpeg"},
        {"/assets/fraunces-normal-540-Aebk5oNS.woff2", "font/woff2"},
    };
    for (const auto& c : cases) {
        auto r = resolve_asset(table(), c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->content_type, c.type) << c.path;
    }
    // The signature wins over a misleading extension; unknown extensions read as HTML.
    EXPECT_EQ(content_type_for("/x.txt", kPng), "image/png");
    // SVG is the exception: its extension holds even against a PNG signature.
    EXPECT_EQ(content_type_for("/x.svg", kPng), "image/svg+xml");
    EXPECT_EQ(content_type_for("/x.unknown", "plain"), "text/html");
    EXPECT_EQ(content_type_for("/noext", "plain"), "text/html");
}

TEST_F(ResolveTest, SharedContentIsStoredOnceAndServedForEveryKey) {
    EXPECT_EQ(table().size(), 14u);
    // 14 keys less the one repeated "<svg/>" body.
    EXPECT_EQ(table().distinct_values(), 13u);
    EXPECT_EQ(table().get("/logo/orvel-logo-square.svg"), "<svg/>");
    EXPECT_EQ(table().get("/logo/orvel-logo.svg"), "<svg/>");
    // A direct get reports a missing key as empty; the fallback to the main document belongs to
    // resolve_asset alone.
    EXPECT_FALSE(table().get("/nope"));
    EXPECT_EQ(table().enumerate().size(), 14u);
    // The shared drawing counts once among the distinct values only.
    const auto sizes = table().sizes();
    std::size_t raw = 0;
    for (const auto& [key, body] : table().enumerate()) raw += body.size();
    // The raw size is summed per key, so the 6 bytes of "<svg/>" count twice.
    EXPECT_EQ(sizes.raw, raw);
    // One drawing has two keys, so the per-key total exceeds the distinct total by exactly one
    // compressed copy of it.
    EXPECT_EQ(sizes.compressed - sizes.distinct_compressed,
              brotli_compress("<svg/>").value_or("").size());
}

TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode_path("/%C3%A9t%C3%A9"), "/\xC3\xA9t\xC3\xA9");
    // FF can never occur in UTF-8, so it becomes U+FFFD, whose own encoding is EF BF BD.
    EXPECT_EQ(percent_decode_path("/%FF"), "/\xEF\xBF\xBD");
    // C3 opens a two-byte sequence that never gets its second byte; the fragment yields a single
    // replacement character.
    EXPECT_EQ(percent_decode_path("/%C3"), "/\xEF\xBF\xBD");
    // A percent sign without two hex digits after it stays as it is, and the path is not rejected.
    EXPECT_EQ(percent_decode_path("/100%"), "/100%");
    EXPECT_EQ(percent_decode_path("/%zz"), "/%zz");
}

TEST(Brotli, CorruptValueFailsInsteadOfServingGarbage) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(brotli_decompress(junk, 10));
    auto c = brotli_compress("hello hello hello");
    ASSERT_TRUE(c);
    // The text is 17 bytes long: three words of 5 and two spaces. The span only views the buffer
    // of `c`, which must outlive the call. The same bytes with a recorded size of 16 are refused
    // further down.
    auto d = brotli_decompress({reinterpret_cast<const unsigned char*>(c->data()), c->size()}, 17);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, "hello hello hello");
    // A wrong recorded size is a broken entry too.
    EXPECT_FALSE(
        brotli_decompress({reinterpret_cast<const unsigned char*>(c->data()), c->size()}, 16));
}

// The table built from the interface's real build output.
TEST(EmbeddedAssets, HoldsBothDocumentsAndTheirScriptHashes) {
    const auto& t = embedded_assets();
    auto index = t.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<title>Orvel</title>"), std::string::npos);
    EXPECT_NE(index->find("id=\"app\""), std::string::npos);
    auto overlay = resolve_asset(t, "/overlay");
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->key, "/overlay.html");
    EXPECT_NE(overlay->body.find("overlay-boot"), std::string::npos);
    // The overlay carries its code inline, so its document lists script hashes.
    EXPECT_FALSE(t.document_hashes("/overlay.html").empty());
    // An empty list means that the main document has no inline script of its own to allow.
    EXPECT_TRUE(t.document_hashes("/index.html").empty());
    // The single quotes are part of the hash, since a policy's script-src wants its hash sources
    // quoted.
    for (auto h : t.document_hashes("/overlay.html")) EXPECT_TRUE(h.starts_with("'sha256-")) << h;
    // One hash for each global script; the scripts are the same for every document, so they are
    // kept apart from the per-document lists.
    EXPECT_EQ(t.global_hashes().size(), global_scripts().size());
    EXPECT_EQ(global_scripts().size(), 7u);
    EXPECT_EQ(global_scripts()[0].name, "core");
    // Every entry decompresses to its recorded size.
    for (const auto& [key, body] : t.enumerate()) EXPECT_FALSE(body.empty()) << key;
    EXPECT_EQ(t.enumerate().size(), t.size());
}

// The logos, theme logos and provider marks the interface shows; identical
// drawings share one stored value.
TEST(EmbeddedAssets, CarryTheLogoAndProviderFiles) {
    const auto& t = embedded_assets();
    std::size_t logos = 0, providers = 0;
    for (const auto& [key, body] : t.enumerate()) {
        // The longer prefix is tested first, because provider files also begin with "/logo/" and
        // would otherwise be counted as logos.
        if (key.starts_with("/logo/providers/")) ++providers;
        else if (key.starts_with("/logo/")) ++logos;
    }
    EXPECT_EQ(logos, 19u);
    EXPECT_EQ(providers, 17u);
    for (const char* key :
         {"/logo/logo-riso_flat.svg", "/logo/logo-riso_flat-dark.svg",
          "/logo/providers/ATTRIBUTION.txt", "/logo/providers/moonshine.png",
          "/logo/orvel-icon-light-4x.png", "/logo/installer-branding-source.png"})
        EXPECT_TRUE(t.get(key)) << key;
    EXPECT_EQ(t.get("/logo/providers/openai.svg"), t.get("/logo/providers/whisper.svg"));
    EXPECT_EQ(t.get("/logo/providers/alibaba.svg"), t.get("/logo/providers/sensevoice.svg"));
    EXPECT_EQ(t.get("/logo/orvel-logo-square.svg"), t.get("/logo/orvel-logo.svg"));
    EXPECT_EQ(t.get("/logo/orvel-icon-dark.svg"), t.get("/logo/orvel-logo-icon-dark.svg"));
    auto* square = t.find("/logo/orvel-logo-square.svg");
    auto* logo = t.find("/logo/orvel-logo.svg");
    ASSERT_TRUE(square && logo);
    // Equal bodies could still be stored twice; the same blob in both entries shows that the
    // content is really shared.
    EXPECT_EQ(square->blob, logo->blob);
    // The two web fonts under the names the documents load.
    std::size_t fonts = 0;
    for (const auto& [key, body] : t.enumerate()) {
        // The part of the name between prefix and suffix comes from the build and may change, so
        // both ends are matched instead of the full name.
        if (key.starts_with("/assets/fraunces-normal-540-") && key.ends_with(".woff2")) ++fonts;
        if (key.starts_with("/assets/source-sans-3-normal-400-") && key.ends_with(".woff2")) ++fonts;
    }
    EXPECT_EQ(fonts, 2u);
}

// The loopback bridge that stands in for the shell in a development browser is
// not part of the product's interface.
TEST(EmbeddedAssets, CarryNoDevelopmentBridge) {
    for (const auto& [key, body] : embedded_assets().enumerate()) {
        // Only scripts and documents could carry the bridge's code, so other files are not
        // searched.
        if (!key.ends_with(".js") && !key.ends_with(".html")) continue;
        EXPECT_EQ(body.find("/api/invoke"), std::string::npos) << key;
        EXPECT_EQ(body.find("Dev bridge"), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace orvel::shell
