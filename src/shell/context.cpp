/*
 * Assembles the application context from compiled-in values and gives start-up a form that either
 * returns a finished context or ends the process. The start-up form runs the builder on a
 * temporary thread with a large stack, waits for it, and moves the result out of a job record on
 * its own stack. The builder parses its version text and checks the window labels of the
 * permission tables, so bad built-in data stops the program at start instead of surfacing later.
 */
#include "shell/context.hpp"

#include <pthread.h>

#include <boost/url/parse.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvel::shell {
namespace {

constexpr const char* kVersion = ORVEL_VERSION_TEXT;
constexpr const char* kReleaseBase = "https://releases.orvel.app";
// Minisign public key of the release signatures (base64 of the key file).
constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDZDNzVGNTczMjcxQzNFRgpSV1R2dzNFeVYxL0gxc2"
    "5iNW02N0tZ"
    "TmxGYU13ZUZZNllxdU1IcnZmT2lkZitFQnZISWZxYkFxRwo=";

// Accepts plain decimal digits only: "0" passes, "01" and "" do not. from_chars takes no sign for
// an unsigned type and reports a value beyond 64 bits as an error. The end check refuses trailing
// text such as "3.4".
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// The minimum size equals the initial size, so the window can grow but not shrink below its first
// layout. It is created at start but hidden, so it has to be shown explicitly.
WindowConfig main_window() {
    WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "Orvel";
    w.width = 1075;
    w.height = 725;
    w.min_width = 1075;
    w.min_height = 725;
    w.center = true;
    w.visible = false;
    w.create_at_start = true;
    return w;
}

// A 32 x 32 orange disc with a light bar, the mark of the product.
WindowIcon make_default_icon() {
    WindowIcon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Distances are taken from pixel centres, hence the 0.5: the disc's centre lies
            // between pixels 15 and 16 on both axes.
            double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
            double d = std::sqrt(dx * dx + dy * dy);
            auto* px = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
            // Pixels outside the disc keep the zero fill and stay fully transparent.
            if (d > 15.5) continue;
            // With half-pixel centres this selects columns 14 to 17 and rows 8 to 23, a bar of 4
            // by 16 pixels.
            bool bar = std::abs(dx) < 2.5 && std::abs(dy) < 8;
            px[0] = bar ? 0xf2 : 0xe0;
            px[1] = bar ? 0xed : 0x76;
            px[2] = bar ? 0xe3 : 0x2f;
            // The outermost pixel of the radius fades out to smooth the edge: a distance of 15.0
            // gives 255 * 0.5, stored as 127.
            px[3] = d > 14.5 ? static_cast<std::uint8_t>(255 * (15.5 - d)) : 255;
        }
    }
    return icon;
}

}  // namespace

// Peels the text from the right. "1.4.0-rc.1+b-7" first gives up build "b-7", then pre-release
// "rc.1", and leaves "1.4.0" for the numbers. The '+' must be cut before the '-' search, or a dash
// inside the build part would be taken for the start of a pre-release.
Result<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return fail("empty pre-release in version");
        text = text.substr(0, dash);
    }
    auto d1 = text.find('.');
    auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos || !parse_number(text.substr(0, d1), v.major) ||
        !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(text.substr(d2 + 1), v.patch)) {
        return fail(fmt::format("invalid version text: {}", text));
    }
    return v;
}

// The pointer refers into config.windows, so it must not outlive the context or a change to that
// vector. An unknown label gives null.
const WindowConfig* AppContext::find_window(std::string_view label) const {
    for (const auto& w : config.windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

Result<AppContext> create_context(const AssetTable& assets) {
    AppContext ctx;
    auto& c = ctx.config;
    c.product_name = "Orvel";
    c.version = kVersion;
    c.identifier = "com.orvel.voice";
    c.windows.push_back(main_window());
    auto dev = boost::urls::parse_absolute_uri("http://localhost:5173");
    if (!dev) return fail("the development URL does not parse");
    c.dev_url = {std::string(dev->scheme()), std::string(dev->host()),
                 static_cast<std::uint16_t>(dev->port_number())};
    c.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png",      "icons/64x64.png", "icons/128x128.png",
                      "icons/128x128@2x.png", "icons/icon.png",  "icons/icon.icns",
                      "icons/icon.ico"};
    c.plugins = nlohmann::ordered_json::object();
    c.plugins["deep-link"] = {{"desktop", {{"schemes", {"orvel"}}}}};
    c.plugins["updater"] = {
        {"endpoints", {std::string(kReleaseBase) + "/app-releases/stable/latest.json"}},
        {"pubkey", kUpdaterPubkey},
        {"windows", {{"installMode", "passive"}}},
    };

    auto version = SemVer::parse(kVersion);
    if (!version) return fail(version.error().context("parsing the package version"));
    ctx.package = {"Orvel",      *version, kVersion, "Orvel Team", "Orvel — free voice dictation.",
                   "orvel-voice"};

    ctx.permissions = default_permission_tables();
    for (const auto& grant : ctx.permissions.grants) {
        // Grants are compared with window labels for equality, so a '*' would act as a literal
        // character and never as a wildcard. Such a table is rejected here.
        if (grant.window.empty() || grant.window.find('*') != std::string::npos) {
            return fail(
                fmt::format("invalid window pattern in the permission tables: {}", grant.window));
        }
    }

    ctx.default_icon = make_default_icon();
    // Only the address is stored, so the asset table must outlive the context and its copies.
    ctx.assets = &assets;
    ctx.scripts = global_scripts();
    return ctx;
}

Result<void> run_on_large_stack(const char* thread_name, void (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    }
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    // This record lives on the caller's stack and the new thread reads it through a pointer. That
    // holds because the function joins the thread before it returns.
    struct Start {
        const char* name;
        void (*fn)(void*);
        void* arg;
    } start{thread_name, fn, arg};
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* s = static_cast<Start*>(p);
            pthread_setname_np(pthread_self(), s->name);
            // An exception that leaves fn would end the process, so callers must catch inside fn.
            s->fn(s->arg);
            return nullptr;
        },
        &start);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    pthread_join(thread, nullptr);
    return {};
}

AppContext obtain_context_or_exit(const AssetTable& assets) {
    struct Job {
        const AssetTable* assets;
        // Stays empty until the job has stored a value or an error, which lets the check below
        // tell "no result" from a reported failure.
        std::optional<Result<AppContext>> result;
    } job{&assets, std::nullopt};
    auto started = run_on_large_stack(
        "orvel-context",
        [](void* p) {
            auto* j = static_cast<Job*>(p);
            try {
                j->result = create_context(*j->assets);
            } catch (const std::exception& e) {
                j->result = fail(e.what());
            }
        },
        &job);
    if (!started) {
        std::fprintf(stderr, "fatal: %s\n", started.error().to_string().c_str());
        std::abort();
    }
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "creating the generated context failed: %s\n",
                     job.result ? job.result->error().to_string().c_str() : "no result");
        std::exit(101);
    }
    return std::move(**job.result);
}

}  // namespace orvel::shell
