// Text into the window on Debian 13's KDE Plasma 6.3, by the real program:
// KWin names the window in front (its scripting over D-Bus) and brings a
// window back; the portal (xdg-desktop-portal 1.20, RemoteDesktop version 2)
// hands the one session the program keeps for its run an EIS socket, and
// the text goes over it.
#include <gtest/gtest.h>

#include <memory>

#include "peers/kde_world.hpp"
#include "peers/test_env.hpp"
#include "peers/world_bus.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_insert.hpp"

namespace orvel::test {
namespace {

class KdeTrixieInsert : public ::testing::Test {
protected:
    static void grant_remote_desktop(const std::string& app_id) {
        WorldBus bus(world_->bus().address());
        auto r = bus.call("org.freedesktop.impl.portal.PermissionStore",
                          "/org/freedesktop/impl/portal/PermissionStore",
                          "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
                          [&](sd_bus_message* m) {
                              sd_bus_message_append(m, "sbss", "kde-authorized", 1,
                                                    "remote-desktop", app_id.c_str());
                              const char* yes[] = {"yes", nullptr};
                              sd_bus_message_append_strv(m, const_cast<char**>(yes));
                          });
        if (!r) throw std::runtime_error("the permission store refused: " + r.error().to_string());
    }
    static void SetUpTestSuite() {
        try {
            world_ = new KdeWorld(DebianRelease::Trixie);
            // Plasma 6 asks its consent through a dialog that cannot run
            // headless: the user's "yes" for the program's app id is stored
            // beforehand, as the dialog would store it.
            grant_remote_desktop("com.orvel.voice");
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
            (void)world_->screenshot(std::string("kde13-insert-") + info->name() + ".png");
        }
    }
    KdeWorld& world() { return *world_; }
    WorldProgram& program() { return *program_; }

    static KdeWorld* world_;
    static WorldProgram* program_;
    static std::string error_;
};

KdeWorld* KdeTrixieInsert::world_ = nullptr;
WorldProgram* KdeTrixieInsert::program_ = nullptr;
std::string KdeTrixieInsert::error_;

TEST_F(KdeTrixieInsert, ToggleOverTheNativeEditor) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::NativeEditor,
                               DictationRoad::Toggle, "open the door");
}

TEST_F(KdeTrixieInsert, ToggleOverTheXterm) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Toggle,
                               "hello world");
}

TEST_F(KdeTrixieInsert, HoldOverTheXterm) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Hold,
                               "send an email to john");
}

TEST_F(KdeTrixieInsert, HoldOverTheNativeEditor) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::NativeEditor,
                               DictationRoad::Hold, "hello world");
}

// KWin brings the editor back before the text goes in.
TEST_F(KdeTrixieInsert, AWindowSwitchWhileRecordingBringsTheFirstWindowBack) {
    check_window_switch_never_types_elsewhere(world(), program(), true, "open the door");
}

// One consent for the run: every dictation above used the same session.
TEST_F(KdeTrixieInsert, OneRemoteDesktopSessionServedTheRun) {
    EXPECT_EQ(occurrences(program().log_text(),
                          "Linux libei: remote-desktop session started; kept for this run"),
              1u)
        << program().log_text();
}

}  // namespace
}  // namespace orvel::test
