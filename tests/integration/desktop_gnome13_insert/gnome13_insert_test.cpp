// Text into the window on Debian 13's GNOME Shell 48, by the real program:
// mutter names no window to other programs, so a native window is confirmed
// through the accessibility bus (gnome-text-editor reports its active frame
// there) and an X11 one through Xwayland; nothing native can be brought
// back. The portal (xdg-desktop-portal 1.20: RemoteDesktop version 2 with
// ConnectToEIS and restore tokens) asks its consent once, answered here from
// the keyboard as a user does; the text goes over the session's EIS socket.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "peers/gnome_world.hpp"
#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_insert.hpp"

namespace orvel::test {
namespace {

class GnomeTrixieInsert : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new GnomeWorld(DebianRelease::Trixie);
            WorldProgramOptions options;
            options.settings = world_dictation_settings();
            auto program = world_->start_program(options);
            if (!program) throw std::runtime_error(program.error().to_string());
            program_ = program->release();
            if (!program_->log_has("Orvel initialized successfully", std::chrono::seconds(120)))
                throw std::runtime_error("the program did not start:\n" + program_->log_text());
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete program_;
        program_ = nullptr;
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(world_ && program_) << error_; }
    void TearDown() override {
        if (HasFailure() && world_) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            (void)world_->screenshot(std::string("gnome13-insert-") + info->name() + ".png");
        }
    }
    GnomeWorld& world() { return *world_; }
    WorldProgram& program() { return *program_; }

    static GnomeWorld* world_;
    static WorldProgram* program_;
    static std::string error_;
};

GnomeWorld* GnomeTrixieInsert::world_ = nullptr;
WorldProgram* GnomeTrixieInsert::program_ = nullptr;
std::string GnomeTrixieInsert::error_;

// The first text of the run opens the portal session: its consent dialog is
// answered as a user does (the switch on, then Share), and the text then
// goes into the window the dictation started in.
TEST_F(GnomeTrixieInsert, TheFirstDictationAsksOnceThenTypesIntoTheXterm) {
    Result<void> answered = fail("no consent dialog was answered");
    std::thread consent([&] {
        // GNOME 48 offers to remember the choice (the program asks the
        // portal to keep it): the focus starts on that box, the switch is
        // next, Share is two steps back.
        answered =
            world().answer_dialog("Remote", {"tab", "space", "shift+tab", "shift+tab", "return"},
                                  std::chrono::seconds(120));
    });
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Toggle,
                               "hello world");
    consent.join();
    EXPECT_TRUE(answered) << answered.error().to_string();
    (void)world().screenshot("gnome13-insert-xterm.png");
}

// The accessibility bus tells which native window is in front: without it
// no native window can be confirmed.
bool has_accessibility_bus(DesktopWorld& world) {
    WorldBus bus(world.bus().address());
    return static_cast<bool>(
        bus.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
}

TEST_F(GnomeTrixieInsert, ToggleOverTheNativeEditor) {
    ASSERT_TRUE(has_accessibility_bus(world()))
        << "this world has no accessibility bus: no native window can be confirmed on it";
    check_dictation_types_into(world(), program(), WorldTarget::Kind::NativeEditor,
                               DictationRoad::Toggle, "open the door");
    (void)world().screenshot("gnome13-insert-editor.png");
}

TEST_F(GnomeTrixieInsert, HoldOverTheXterm) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Hold,
                               "send an email to john");
}

TEST_F(GnomeTrixieInsert, HoldOverTheNativeEditor) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::NativeEditor,
                               DictationRoad::Hold, "hello world");
}

// GNOME lets no program bring the editor back: the text is kept and offered.
TEST_F(GnomeTrixieInsert, AWindowSwitchWhileRecordingKeepsTheTextAndOffersIt) {
    ASSERT_TRUE(has_accessibility_bus(world())) << "this world has no accessibility bus";
    check_window_switch_never_types_elsewhere(world(), program(), false, "open the door");
}

TEST_F(GnomeTrixieInsert, OneRemoteDesktopSessionServedTheRun) {
    EXPECT_EQ(occurrences(program().log_text(),
                          "Linux libei: remote-desktop session started; kept for this run"),
              1u)
        << program().log_text();
}

}  // namespace
}  // namespace orvel::test
