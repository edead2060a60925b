// The sensitive-application rule: which speech settings a dictation gets
// for the application in front.
#include "focus/foreground.hpp"

#include "commands_fixture.hpp"
#include "focus/active_window.hpp"
#include "pipeline/speech_choice.hpp"

namespace orvel::test {
namespace {

using config::AppConfig;

class ForegroundTest : public CommandsTest {};

TEST_F(ForegroundTest, DefaultPatternForcesLocalSpeechForPasswordManagers) {
    start([](AppConfig& c) { c.privacy.sensitive_app_detection = true; });
    const AppConfig settings = live();
    ASSERT_FALSE(settings.privacy.sensitive_app_patterns.empty());
    const auto forced =
        pipeline::effective_stt_config_for_foreground(settings, "KeePassXC", "Vault");
    EXPECT_EQ(forced.mode, config::STTMode::Local);
    EXPECT_EQ(forced.provider, "local");
    EXPECT_EQ(forced.local_model, "sensevoice");
    // No local model is installed here: the rule itself reports it, but the
    // settings still never go to the cloud.
    EXPECT_FALSE(
        pipeline::apply_sensitive_force_local(settings, settings.stt_config, "KeePassXC", ""));

    const auto plain = pipeline::effective_stt_config_for_foreground(settings, "firefox", "News");
    EXPECT_EQ(plain.mode, config::STTMode::Cloud);
    EXPECT_EQ(plain.provider, "groq");
}

TEST_F(ForegroundTest, DetectionOffLeavesSettingsAlone) {
    start([](AppConfig& c) { c.privacy.sensitive_app_detection = false; });
    const AppConfig settings = live();
    auto stt =
        pipeline::apply_sensitive_force_local(settings, settings.stt_config, "KeePassXC", "");
    ASSERT_TRUE(stt);
    EXPECT_EQ(*stt, settings.stt_config);
}

TEST_F(ForegroundTest, NoDisplayMeansNoForegroundApplication) {
    start();
    EXPECT_FALSE(focus::get_foreground_app());
    // A window without a process id is named by its executable's file name.
    EXPECT_EQ(focus::foreground_pair_from({"", "Passwords", 0, "/usr/bin/keepassxc"}),
              (focus::ForegroundPair{"keepassxc", "Passwords"}));
}

TEST(OwnProcess, OnlyTheBareNameMatches) {
    const std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_TRUE(focus::is_orvel_process("  " + own + " "));
    EXPECT_FALSE(focus::is_orvel_process("/usr/bin/" + own));
    const focus::ForegroundPair self{own, "x"}, other{"gedit", "y"};
    EXPECT_EQ(focus::resolve_external_foreground_app(self, other), other);
    EXPECT_EQ(focus::resolve_external_foreground_app(other, self), other);
    EXPECT_FALSE(focus::auto_activate_tick_from_live_foreground(focus::ForegroundPair{"  ", "t"}));
}

}  // namespace
}  // namespace orvel::test
