// The primary-selection reader against a real X server and the real xclip,
// and against stand-in tools that fail, print junk or never answer.
#include "llm/selection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "llm/context.hpp"
#include "peers/env_vars.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/sway_session.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::llm::context {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrimarySelection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-primary-selection");
        display_ = new test::XvfbDisplay(*env_);
    }
    static void TearDownTestSuite() {
        delete display_;
        delete env_;
    }
    void SetUp() override {
        vars.set("WAYLAND_DISPLAY", std::nullopt);
        vars.set("DISPLAY", display_->display());
    }
    void TearDown() override { owner.stop(); }

    // xclip owns PRIMARY (or CLIPBOARD) with `text` until stopped.
    void own_primary(const std::string& text, const std::string& selection = "primary") {
        owner.stop();
        const fs::path file = env_->root() / "selection.txt";
        test::write_file(file, text);
        owner = test::PeerProcess({"xclip", "-selection", selection, "-i", "-quiet", file});
        ASSERT_TRUE(test::wait_until(
            [&] {
                auto r = test::run_command({"xclip", "-o", "-selection", selection}, 5s);
                return r.ok() && r.out == text;
            },
            10s));
    }

    // A folder of stand-in tools put first on PATH; each notes its start.
    fs::path tools(const std::vector<std::pair<std::string, std::string>>& scripts) {
        const fs::path dir = env_->make_dir("tools-" + std::to_string(++tool_sets_));
        log = dir / "started.log";
        for (const auto& [name, body] : scripts) {
            test::write_file(dir / name, "#!/bin/sh\necho " + name + " >> '" + log.string() +
                                             "'\n" + body + "\n");
            fs::permissions(dir / name, fs::perms::owner_all);
        }
        // Only the plain utilities the scripts use, so no real selection
        // tool is found behind the stand-ins.
        const fs::path utils = env_->make_dir("utils");
        for (const char* u : {"sleep", "head", "tr"}) {
            if (!fs::exists(utils / u)) fs::create_symlink(fs::path("/usr/bin") / u, utils / u);
        }
        vars.set("PATH", dir.string() + ":" + utils.string());
        return dir;
    }
    std::string started() const { return fs::exists(log) ? test::read_file(log) : ""; }

    static test::IsolatedEnv* env_;
    static test::XvfbDisplay* display_;
    test::EnvVars vars;
    // The session of the Xvfb display: no Wayland display.
    const platform::DesktopSession x11 = test::session_value("linux", false, true);
    test::PeerProcess owner;
    fs::path log;
    static int tool_sets_;
};
test::IsolatedEnv* PrimarySelection::env_ = nullptr;
test::XvfbDisplay* PrimarySelection::display_ = nullptr;
int PrimarySelection::tool_sets_ = 0;

TEST_F(PrimarySelection, ReadsWhatXclipServes) {
    own_primary("  selected words\n");
    EXPECT_EQ(read_linux_primary_selection(x11), "selected words");
    EXPECT_EQ(capture_selected_text_impl(x11), "selected words");

    own_primary(std::string(2500, 'x'));
    EXPECT_EQ(read_linux_primary_selection(x11), std::string(2000, 'x') + "\u2026");

    own_primary(" \t\n ");
    EXPECT_EQ(read_linux_primary_selection(x11), std::nullopt);
}

TEST_F(PrimarySelection, NothingSelectedIsNothing) {
    owner.stop();
    // Take PRIMARY over and let it go: nobody owns it now.
    own_primary("x");
    owner.stop();
    ASSERT_TRUE(test::wait_until(
        [] {
            return !test::run_command({"xclip", "-o", "-selection", "primary"}, 5s).ok();
        },
        10s));
    EXPECT_EQ(read_linux_primary_selection(x11), std::nullopt);
}

TEST_F(PrimarySelection, ToolThatNeverAnswersIsStoppedAndTheNextOneAsked) {
    tools({{"xclip", "exec sleep 120"}, {"xsel", "printf 'from xsel'"}});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read_linux_primary_selection(x11), "from xsel");
    // Bounded by the reader's own limit, far below the tool's two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    EXPECT_EQ(started(), "xclip\nxsel\n");
}

// wl-paste is asked only where the compositor offers data-control: without
// it wl-paste reads through a window of its own that takes the keyboard
// focus, which lets go of a hotkey held over an X11 window.
TEST_F(PrimarySelection, OrderAndWaylandOnlyWhereTheCompositorOffersDataControl) {
    const std::vector<std::pair<std::string, std::string>> failing = {
        {"wl-paste", "exit 1"}, {"xclip", "printf ' \\t\\n '"}, {"xsel", "printf sel"}};
    platform::DesktopSession with_wayland = x11;
    with_wayland.wayland_display = true;
    {
        // sway has wlr data-control.
        test::SwaySession sway(*env_);
        tools(failing);
        EXPECT_EQ(read_linux_primary_selection(with_wayland), "sel");
        EXPECT_EQ(started(), "wl-paste\nxclip\nxsel\n");

        tools({{"wl-paste", "printf wayland"}, {"xclip", "printf x11"}});
        EXPECT_EQ(read_linux_primary_selection(with_wayland), "wayland");
        EXPECT_EQ(read_linux_primary_selection(x11), "x11");

        // No wl-paste installed: on to xclip.
        tools({{"xclip", "printf x11"}});
        EXPECT_EQ(read_linux_primary_selection(with_wayland), "x11");
    }
    // A display name no compositor answers on: wl-paste is not started.
    vars.set("WAYLAND_DISPLAY", "orvel-no-compositor-here");
    tools(failing);
    EXPECT_EQ(read_linux_primary_selection(with_wayland), "sel");
    EXPECT_EQ(started(), "xclip\nxsel\n");
}

TEST_F(PrimarySelection, FailingJunkAndHugeOutput) {
    tools({{"xclip", "printf 'text'; exit 1"}});
    EXPECT_EQ(read_linux_primary_selection(x11), std::nullopt);

    tools({{"xclip", "printf 'caf\\351 ok'"}});  // Latin-1 é: invalid UTF-8
    EXPECT_EQ(read_linux_primary_selection(x11), "caf\ufffd ok");

    // Megabytes: read within the byte bound, the rest dropped.
    tools({{"xclip", "head -c 4000000 /dev/zero | tr '\\0' 'y'"}});
    EXPECT_EQ(read_selection_with("xclip", {}), std::string(2000, 'y') + "\u2026");

    EXPECT_EQ(read_selection_with("no-such-tool-here", {}), std::nullopt);
}

// The overlay's clipboard preview reads the regular clipboard, not PRIMARY.
TEST_F(PrimarySelection, ClipboardPreviewIsTrimmedAndCut) {
    own_primary("  " + std::string(150, 'c') + "\n", "clipboard");
    EXPECT_EQ(clipboard_text_truncated_for_overlay(100, x11), std::string(100, 'c') + "\u2026");
    EXPECT_EQ(read_linux_primary_selection(x11), std::nullopt);
    own_primary(" \n\t ", "clipboard");
    EXPECT_EQ(clipboard_text_truncated_for_overlay(100, x11), std::nullopt);
}

}  // namespace
}  // namespace orvel::llm::context
