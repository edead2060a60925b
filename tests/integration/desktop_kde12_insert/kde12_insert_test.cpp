// Text into the window on Debian 12's KDE Plasma 5.27, by the real program:
// KWin names the window in front (its scripting over D-Bus) and brings a
// window back; the portal (RemoteDesktop version 1, no ConnectToEIS) types
// the text as keysyms on the one session the program keeps for its run.
#include <gtest/gtest.h>

#include <memory>

#include "peers/kde_world.hpp"
#include "peers/test_env.hpp"
#include "peers/world_dictation.hpp"
#include "peers/world_insert.hpp"

namespace orvel::test {
namespace {

class KdeBookwormInsert : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            world_ = new KdeWorld(DebianRelease::Bookworm);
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
            (void)world_->screenshot(std::string("kde12-insert-") + info->name() + ".png");
        }
    }
    KdeWorld& world() { return *world_; }
    WorldProgram& program() { return *program_; }

    static KdeWorld* world_;
    static WorldProgram* program_;
    static std::string error_;
};

KdeWorld* KdeBookwormInsert::world_ = nullptr;
WorldProgram* KdeBookwormInsert::program_ = nullptr;
std::string KdeBookwormInsert::error_;

TEST_F(KdeBookwormInsert, ToggleOverTheNativeEditor) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::NativeEditor,
                               DictationRoad::Toggle, "open the door");
}

TEST_F(KdeBookwormInsert, ToggleOverTheXterm) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Toggle,
                               "hello world");
}

TEST_F(KdeBookwormInsert, HoldOverTheXterm) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::Xterm, DictationRoad::Hold,
                               "send an email to john");
}

TEST_F(KdeBookwormInsert, HoldOverTheNativeEditor) {
    check_dictation_types_into(world(), program(), WorldTarget::Kind::NativeEditor,
                               DictationRoad::Hold, "hello world");
}

// KWin brings the editor back before the text goes in.
TEST_F(KdeBookwormInsert, AWindowSwitchWhileRecordingBringsTheFirstWindowBack) {
    check_window_switch_never_types_elsewhere(world(), program(), true, "open the door");
}

// One consent for the run: every dictation above used the same session.
TEST_F(KdeBookwormInsert, OneRemoteDesktopSessionServedTheRun) {
    EXPECT_EQ(occurrences(program().log_text(),
                          "Linux libei: remote-desktop session started; kept for this run"),
              1u)
        << program().log_text();
}

}  // namespace
}  // namespace orvel::test
