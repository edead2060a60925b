// The display and audio environment the process entry writes, each case in a
// child process of its own so the test's environment stays untouched.
#include "app/environment.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvel::app {
namespace {

// The order matters: Case::expected is matched to these names by index.
const std::vector<const char*> kWatched{"GDK_BACKEND", "WEBKIT_DISABLE_DMABUF_RENDERER",
                                        "WEBKIT_DISABLE_COMPOSITING_MODE",
                                        "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "JACK_NO_START_SERVER"};

struct Case {
    const char* name;
    // The child's whole environment before the rules run, as everything inherited is cleared
    // first.
    std::vector<std::pair<const char*, const char*>> given;
    // Expected value of each watched variable; nullptr: unset.
    std::vector<const char*> expected;
};

// Joins the two calls in one plain function, the shape run_in_child takes.
void apply_display_and_audio() {
    apply_linux_gdk_backend();
    apply_linux_jack_no_start_server();
}

// Runs `apply` in a child with exactly `given` (plus nothing of ours) and
// reports the `watched` variables as "NAME=value" or "NAME!" lines.
std::string run_in_child(const Case& c, void (*apply)() = apply_display_and_audio,
                         const std::vector<const char*>& watched = kWatched) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Drops what the test was started with, so a desktop session's own GDK_BACKEND cannot
        // change a result.
        clearenv();
        for (const auto& [k, v] : c.given) setenv(k, v, 1);
        apply();
        std::string out;
        for (const char* name : watched) {
            const char* v = getenv(name);
            // A variable set to nothing gives "NAME=" and an unset one "NAME!", so the two stay
            // distinguishable.
            out += v ? std::string(name) + "=" + v + "\n" : std::string(name) + "!\n";
        }
        (void)!write(fds[1], out.data(), out.size());
        // Leaves without exit handlers or flushing inherited buffers; otherwise the child could
        // print the test runner's pending output a second time.
        _exit(0);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the pipe and would hang.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
    // exit. A child that dies before writing leaves an empty text, which fails the comparison.
    waitpid(pid, &status, 0);
    return out;
}

// Writes the expectation in the child's own format. c.expected needs an entry for each watched
// name, because it is indexed without a check.
std::string expected_text(const Case& c, const std::vector<const char*>& watched = kWatched) {
    std::string out;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const char* v = c.expected[i];
        out += v ? std::string(watched[i]) + "=" + v + "\n" : std::string(watched[i]) + "!\n";
    }
    return out;
}

TEST(ProcessEnvironment, RulesTable) {
    const char* x = "x11";
    // Columns follow kWatched. In "compositing 0" the value " 0" is trimmed and read as off, so
    // the third column, the disabling switch, becomes "1"; GDK_BACKEND and JACK_NO_START_SERVER
    // get their defaults and the other two stay unset. An existing GDK_BACKEND is overwritten,
    // while an existing WebKit switch is kept.
    const std::vector<Case> cases{
        {"nothing set: exactly two additions", {}, {x, nullptr, nullptr, nullptr, "1"}},
        {"wayland with spaces",
         {{"ORVEL_GDK_BACKEND", "  wayland \t"}},
         {"wayland", nullptr, nullptr, nullptr, "1"}},
        {"capital Wayland",
         {{"ORVEL_GDK_BACKEND", "Wayland"}},
         {x, nullptr, nullptr, nullptr, "1"}},
        {"desktop's wayland is overwritten",
         {{"GDK_BACKEND", "wayland"}},
         {x, nullptr, nullptr, nullptr, "1"}},
        {"not UTF-8 counts as unset",
         {{"ORVEL_GDK_BACKEND", "wayland\xff"}},
         {x, nullptr, nullptr, nullptr, "1"}},
        {"dmabuf false sets the switch",
         {{"ORVEL_WEBKIT_DMABUF", "false"}},
         {x, "1", nullptr, nullptr, "1"}},
        {"existing switch wins",
         {{"ORVEL_WEBKIT_DMABUF", "false"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
         {x, "0", nullptr, nullptr, "1"}},
        {"dmabuf 1 writes nothing",
         {{"ORVEL_WEBKIT_DMABUF", "1"}},
         {x, nullptr, nullptr, nullptr, "1"}},
        {"dmabuf capitalised False writes nothing",
         {{"ORVEL_WEBKIT_DMABUF", "False"}},
         {x, nullptr, nullptr, nullptr, "1"}},
        {"compositing 0", {{"ORVEL_WEBKIT_COMPOSITING", " 0"}}, {x, nullptr, "1", nullptr, "1"}},
        {"skia TRUE after a space",
         {{"ORVEL_WEBKIT_SKIA_CPU", " TRUE"}},
         {x, nullptr, nullptr, "1", "1"}},
        {"skia True does not count",
         {{"ORVEL_WEBKIT_SKIA_CPU", "True"}},
         {x, nullptr, nullptr, nullptr, "1"}},
        {"jack blank becomes 1",
         {{"JACK_NO_START_SERVER", "   "}},
         {x, nullptr, nullptr, nullptr, "1"}},
        {"jack 0 stays", {{"JACK_NO_START_SERVER", "0"}}, {x, nullptr, nullptr, nullptr, "0"}},
        {"jack not UTF-8 becomes 1",
         {{"JACK_NO_START_SERVER", "\xfe"}},
         {x, nullptr, nullptr, nullptr, "1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_in_child(c), expected_text(c)) << c.name;
}

// Here even an empty value counts as set, unlike JACK_NO_START_SERVER above, where a blank one is
// replaced.
TEST(ProcessEnvironment, AllocatorsAreSetUnlessTheUserSetThemAlready) {
    const std::vector<const char*> watched{"Malloc", "MALLOC_ARENA_MAX"};
    const std::vector<Case> cases{
        {"nothing set", {}, {"1", "2"}},
        {"the user's values stay", {{"Malloc", "0"}, {"MALLOC_ARENA_MAX", "8"}}, {"0", "8"}},
        {"an empty value stays", {{"Malloc", ""}}, {"", "2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_in_child(c, apply_linux_allocators, watched), expected_text(c, watched))
            << c.name;
}

// The program links WebKit's script engine, whose allocator's scavenger
// would stay awake ten seconds after each message of the pages.
TEST(ProcessEnvironment, WebKitsScavengerMaySleepAfterOneIdleSecond) {
    // RTLD_GLOBAL makes the engine's symbols visible to the RTLD_DEFAULT lookup in the child,
    // which inherits the loaded library through the fork.
    void* engine = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(engine, nullptr) << dlerror();
    auto* timeout =
        static_cast<double*>(dlsym(engine, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
    ASSERT_NE(timeout, nullptr) << "WebKit's allocator no longer names its scavenger's timeout";
    const double before = *timeout;
    // The expected list stays empty because the result is compared with a literal text below.
    const Case c{"nothing set", {}, {}};
    const auto in_child = [] {
        apply_linux_allocators();
        auto* t = static_cast<double*>(
            dlsym(RTLD_DEFAULT, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
        // run_in_child reports only environment variables, so the number travels out as one. The
        // cast drops the decimals: 1000.0 becomes "1000", not "1000.000000".
        setenv("TIMEOUT", std::to_string(static_cast<long>(*t)).c_str(), 1);
    };
    EXPECT_EQ(run_in_child(c, +in_child, {"TIMEOUT"}), "TIMEOUT=1000\n");
    // Shows that the engine's own timeout is longer, so the 1000 seen in the child comes from the
    // call.
    EXPECT_GT(before, 1000.0);
    dlclose(engine);
}

}  // namespace
}  // namespace orvel::app
