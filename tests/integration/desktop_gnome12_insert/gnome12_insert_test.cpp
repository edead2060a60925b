// Text into the window on Debian 12's GNOME Shell 43, by the real program:
// mutter names no window to other programs, so a native window is confirmed
// through the accessibility bus (gnome-text-editor reports its active frame
// there) and an X11 one through Xwayland; nothing native can be brought
// back. The portal (RemoteDesktop version 1, no ConnectToEIS, no restore
// token) asks its consent once for the program's run, answered here from
// the keyboard as a user does, and types the text as keysyms.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "peers/gnome_world.hpp"
#include "peers/test_env.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_insert.hpp"

namespace orvel::test {
namespace {

class GnomeBookwormInsert : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new GnomeWorld(DebianRelease::Bookworm);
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
            (void)world_->screenshot(std::string("gnome12-insert-") + info->name() + ".png");
        }
    }
    GnomeWorld& world() { return *world_; }
    WorldProgram& program() { return *program_; }

    static GnomeWorld* world_;
    static WorldProgram* program_;
    static std::string error_;
};

GnomeWorld* GnomeBookwormInsert::world_ = nullptr;
WorldProgram* GnomeBookwormInsert::program_ = nullptr;
std::string GnomeBookwormInsert::error_;

// The first text of the run opens the portal session: its consent dialog is
// answered as a user does (the switch on, then Share), and the text then
// goes into the window the dictation started in.
TEST_F(GnomeBookwormInsert, TheFirstDictationAsksOnceThenTypesIntoTheXterm) {
    Result<void> answered = fail("no consent dialog was answered");
    std::thread consent([&] {
        answered = world().answer_dialog("Remote", {"space", "shift+tab", "return"},
                                         std::chrono::seconds(120));
    });
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Toggle,
                               "hello world");
    consent.join();
    EXPECT_TRUE(answered) << answered.error().to_string();
    (void)world().screenshot("gnome12-insert-xterm.png");
}

TEST_F(GnomeBookwormInsert, ToggleOverTheNativeEditor) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::NativeEditor,
                               DictationRoad::Toggle, "open the door");
    (void)world().screenshot("gnome12-insert-editor.png");
}

TEST_F(GnomeBookwormInsert, HoldOverTheXterm) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Hold,
                               "send an email to john");
}

// GNOME 43 has no global shortcuts portal: a hotkey held over a native
// window does nothing (the hotkeys world shows it), so there is no held
// dictation over the native editor to type.

// GNOME lets no program bring the editor back: the text is kept and offered.
TEST_F(GnomeBookwormInsert, AWindowSwitchWhileRecordingKeepsTheTextAndOffersIt) {
    check_window_switch_never_types_elsewhere(world(), program(), false, "open the door");
}

TEST_F(GnomeBookwormInsert, OneRemoteDesktopSessionServedTheRun) {
    EXPECT_EQ(occurrences(program().log_text(),
                          "Linux libei: remote-desktop session started; kept for this run"),
              1u)
        << program().log_text();
}

}  // namespace
}  // namespace orvel::test
