/*
 * Builds the shell's context from the embedded assets and pins what it declares: the single main
 * window, the package identity, plug-in settings, icon and start-up scripts. The other tests cover
 * version parsing and the thread with the large stack. Expected values are literals, so a
 * deliberate change to the configuration has to be repeated here.
 */
#include "shell/context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "config/version.hpp"

namespace orvel::shell {
namespace {

TEST(Context, DeclaresOnlyTheHiddenCentredMainWindow) {
    auto ctx = create_context(embedded_assets());
    ASSERT_TRUE(ctx) << ctx.error().to_string();
    ASSERT_EQ(ctx->config.windows.size(), 1u);
    const auto* main = ctx->find_window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, "Orvel");
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(main->center);
    EXPECT_EQ(main->width, 1075);
    EXPECT_EQ(main->height, 725);
    // The minimum equals the initial size, so the window can grow but never shrink below how it
    // opens.
    EXPECT_EQ(main->min_width, 1075);
    EXPECT_EQ(main->min_height, 725);
    EXPECT_FALSE(main->max_width);
    EXPECT_TRUE(main->resizable && main->maximizable && main->decorations);
    // The overlay is not declared, yet the permission tables already grant it.
    EXPECT_EQ(ctx->find_window("overlay"), nullptr);
    // Permissions go by window label and not by declared windows, so a window created later is
    // already covered.
    EXPECT_TRUE(ctx->permissions.check_shell_command("overlay", "plugin:event|listen"));
}

TEST(Context, PackageAndPluginSettings) {
    auto ctx = create_context(embedded_assets());
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->package.version_text, "1.0.0-beta.5");
    EXPECT_EQ(ctx->package.version.major, 1u);
    EXPECT_EQ(ctx->package.version.pre, "beta.5");
    EXPECT_EQ(ctx->package.package_name, "orvel-voice");
    EXPECT_TRUE(config::is_prerelease_version(ctx->package.version_text));
    EXPECT_EQ(ctx->config.identifier, "com.orvel.voice");
    EXPECT_EQ(ctx->config.dev_url.port, 5173);
    EXPECT_EQ(ctx->config.bundle_icons.front(), "icons/32x32.png");
    EXPECT_EQ(ctx->config.plugins.begin().key(), "deep-link");
    EXPECT_EQ(ctx->config.plugins["deep-link"]["desktop"]["schemes"],
              nlohmann::ordered_json::array({"orvel"}));
    const auto& updater = ctx->config.plugins["updater"];
    EXPECT_TRUE(
        updater["endpoints"][0].get<std::string>().ends_with("/app-releases/stable/latest.json"));
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(updater["windows"]["installMode"], "passive");
    EXPECT_EQ(ctx->default_icon.width, 32u);
    // 32 x 32 pixels at 4 bytes each make 4096.
    EXPECT_EQ(ctx->default_icon.rgba.size(), 4096u);
    EXPECT_EQ(ctx->scripts.size(), 7u);
    EXPECT_FALSE(ctx->config.security.csp);
}

TEST(Context, VersionTexts) {
    EXPECT_TRUE(SemVer::parse("1.0.0-beta.5"));
    EXPECT_TRUE(SemVer::parse("2.10.3+build.7"));
    // In turn: a part too few, an empty pre-release, a leading zero, letters for numbers, and no
    // text at all.
    for (auto bad : {"1.0", "1.0.0-", "01.0.0", "a.b.c", ""})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
    EXPECT_FALSE(config::is_prerelease_version("1.0.0"));
    // A hyphen with nothing after it does not make a pre-release.
    EXPECT_FALSE(config::is_prerelease_version("1.0.0-"));
    EXPECT_TRUE(config::is_prerelease_version("1.0.0-rc1"));
}

TEST(Context, CreationThreadHasAnEightMebibyteStack) {
    std::size_t stack = 0;
    // The callback has no captures, so the size comes back through the void pointer; it is read
    // right after the call, which must therefore have waited for the thread.
    auto r = run_on_large_stack(
        "orvel-context",
        [](void* p) {
            // Asks for the running thread's actual attributes, not the defaults for new threads.
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, static_cast<std::size_t*>(p));
            pthread_attr_destroy(&attr);
        },
        &stack);
    ASSERT_TRUE(r);
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace orvel::shell
