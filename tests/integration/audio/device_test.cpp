// Device listing and its fallbacks against a real PipeWire stack.
#include "audio/device.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"

namespace orvel::audio {
namespace {

class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new test::AudioStack(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }

    // PATH holding only the named tools (links to the real ones).
    void limit_path(const std::vector<std::string>& tools) {
        const auto bin = stack_->env.make_dir(fmt::format("bin-{}", counter_++));
        for (const auto& t : tools) {
            for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
                const auto real = std::filesystem::path(dir) / t;
                if (std::filesystem::exists(real)) {
                    std::filesystem::create_symlink(real, bin / t);
                    break;
                }
            }
        }
        path_.set("PATH", bin.string());
    }

    static test::AudioStack* stack_;
    test::ScopedEnv path_;
    static int counter_;
};
test::AudioStack* DeviceTest::stack_ = nullptr;
int DeviceTest::counter_ = 0;

const AudioDevice* find(const std::vector<AudioDevice>& list, const std::string& id) {
    for (const auto& d : list) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

TEST_F(DeviceTest, ListShowsTheMicrophonesWithoutMonitors) {
    auto other = stack_->load_pipe_source("usbmic");
    auto list = list_devices();
    ASSERT_TRUE(list) << list.error().message();
    const AudioDevice* def = find(*list, "default");
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->is_default);
    EXPECT_EQ(def->source_name, "testmic");
    const AudioDevice* usb = find(*list, "usbmic");
    ASSERT_NE(usb, nullptr);
    EXPECT_FALSE(usb->is_default);
    for (const auto& d : *list) {
        EXPECT_EQ(d.source_name.find(".monitor"), std::string::npos) << d.source_name;
    }
    EXPECT_TRUE(has_any_input_device());
    stack_->unload(other.module);
    auto after = list_devices();
    ASSERT_TRUE(after);
    EXPECT_EQ(find(*after, "usbmic"), nullptr);
}

TEST_F(DeviceTest, PwDumpServesWhenPactlIsMissing) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    limit_path({"pw-dump"});
    auto list = list_devices();
    ASSERT_TRUE(list) << list.error().message();
    const AudioDevice* def = find(*list, "default");
    ASSERT_NE(def, nullptr) << "pw-dump's default metadata names testmic";
    EXPECT_EQ(def->source_name, "testmic");
    EXPECT_EQ(log.count_starting_with("Pulse microphone list unavailable (pactl not available: "),
              1u);
}

TEST_F(DeviceTest, BothToolsMissingFallsBackToAlsaWithStderrRestored) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    limit_path({});
    struct stat before {};
    ASSERT_EQ(::fstat(2, &before), 0);
    auto list = list_devices();
    EXPECT_EQ(log.count_starting_with("Session microphone list unavailable ("), 1u);
    ASSERT_TRUE(list) << list.error().message();
    // The ALSA path: ids are "default" or positional.
    for (const auto& d : *list) {
        EXPECT_TRUE(d.id == "default" || d.id.starts_with("device_")) << d.id;
    }
    EXPECT_NE(find(*list, "default"), nullptr);
    // Descriptor 2 is the one it was before the probe.
    struct stat after {};
    ASSERT_EQ(::fstat(2, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
}

TEST_F(DeviceTest, PactlWithoutSourcesAndFailingPwDumpGivesAnEmptyList) {
    // A pactl that reports no sources, and no pw-dump at all.
    const auto bin = stack_->env.make_dir("fakebin");
    test::write_file(bin / "pactl",
                     "#!/bin/sh\ncase \"$*\" in *sources*) echo '[]';; *) exit 1;; esac\n");
    std::filesystem::permissions(bin / "pactl", std::filesystem::perms::owner_all);
    path_.set("PATH", bin.string() + ":/nonexistent");
    auto list = list_devices();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(has_any_input_device());
}

TEST_F(DeviceTest, HungSoundServerToolTimesOut) {
    const auto bin = stack_->env.make_dir("hangbin");
    test::write_file(bin / "pactl", "#!/bin/sh\nexec sleep 30\n");
    std::filesystem::permissions(bin / "pactl", std::filesystem::perms::owner_all);
    path_.set("PATH", bin.string() + ":/usr/bin:/bin");
    auto r = pactl_output({"info"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace orvel::audio
