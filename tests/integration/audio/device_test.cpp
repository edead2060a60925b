// Device listing and its fallbacks against a real PipeWire stack.
#include "audio/device.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "audio/pulse_sources.hpp"
#include "peers/audio_stack.hpp"
#include "peers/captured_log.hpp"

namespace orvel::audio {
namespace {

// Runs the device listing through its three sources in turn: the Pulse server, pw-dump, then the
// ALSA list. One audio stack is built for the suite and shared by its cases, which steer the
// listing by changing PULSE_SERVER or PATH and then read the returned list and the captured log.
// The last case skips the listing and calls query_pulse_sources() on a socket that stays silent.
// Because the stack outlives a case, a source loaded in one is unloaded there too.
class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack_ = new test::AudioStack(); }
    static void TearDownTestSuite() {
        delete stack_;
        stack_ = nullptr;
    }

    // PATH holding only the named tools (links to the real ones).
    void limit_path(const std::vector<std::string>& tools) {
        // The fixture object is new for each test but the stack's directory is shared, so a static
        // counter keeps the names apart: bin-0, then bin-1.
        const auto bin = stack_->env.make_dir(fmt::format("bin-{}", counter_++));
        for (const auto& t : tools) {
            for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
                const auto real = std::filesystem::path(dir) / t;
                if (std::filesystem::exists(real)) {
                    std::filesystem::create_symlink(real, bin / t);
                    // The first directory that has the tool wins. Going on could find it again,
                    // and a second link of the same name would throw.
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
        // The pointer leads into the caller's vector, so it is good only while that list lives
        // unchanged.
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
    // The second listing must drop the source, which shows that the first result is not reused.
    stack_->unload(other.module);
    auto after = list_devices();
    ASSERT_TRUE(after);
    EXPECT_EQ(find(*after, "usbmic"), nullptr);
}

// A sound server address where nothing listens.
std::string absent_server(const test::AudioStack& stack) {
    return "unix:" + (stack.env.root() / "no-such-server").string();
}

TEST_F(DeviceTest, PwDumpServesWhenThePulseServerIsAbsent) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    test::ScopedEnv server;
    // This variable steers Pulse clients only. pw-dump speaks to PipeWire over its own socket and
    // can still answer.
    server.set("PULSE_SERVER", absent_server(*stack_));
    auto list = list_devices();
    ASSERT_TRUE(list) << list.error().message();
    const AudioDevice* def = find(*list, "default");
    ASSERT_NE(def, nullptr) << "pw-dump's default metadata names testmic";
    EXPECT_EQ(def->source_name, "testmic");
    EXPECT_EQ(log.count_starting_with("Pulse microphone list unavailable (sound server not "
                                      "reachable: "),
              1u);
}

TEST_F(DeviceTest, NoSoundServerFallsBackToAlsaWithStderrRestored) {
    auto& log = test::CapturedLog::instance();
    log.clear();
    test::ScopedEnv server;
    server.set("PULSE_SERVER", absent_server(*stack_));
    // An empty PATH directory takes pw-dump away as well, which leaves ALSA as the last source.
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
    // An inode number is unique only within its device, so both fields must match to prove it is
    // the same file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
}

// A server that takes the connection and never answers costs the time-out,
// not a hung caller.
TEST_F(DeviceTest, SoundServerThatNeverAnswersTimesOut) {
    const auto path = stack_->env.root() / "mute-server";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less leaves a byte for the terminating zero that strcpy writes: with the 108 bytes
    // of Linux, 107 characters pass and 108 do not.
    ASSERT_LT(path.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Nothing calls accept(): the kernel completes the connection from the backlog, so the client
    // gets in and then waits for a reply.
    ASSERT_EQ(::listen(fd, 4), 0);
    test::ScopedEnv server;
    server.set("PULSE_SERVER", "unix:" + path.string());
    auto r = query_pulse_sources(std::chrono::milliseconds(300));
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "sound server did not answer within 300 ms");
}

}  // namespace
}  // namespace orvel::audio
