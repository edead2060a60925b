// The media-control worker with the program's own steps on a private desktop:
// a session bus with mpv as the media player, PipeWire with another
// application's stream. A dictation's pause and resume, and the repair at
// the next start after a run that never resumed.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "detached_player.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/linux.hpp"
#include "media_control/sound_tools.hpp"
#include "media_control/worker.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/speech_fixture.hpp"

namespace orvel::media_control {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMpvBusName = "org.mpris.MediaPlayer2.mpv";

// The members build on each other in this order: the bus needs the environment, and the audio
// stack needs the bus. Destruction runs backwards, so the two players go before the services they
// are connected to.
class WorkerOnTheDesktop : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-media-worker"};
    test::SessionBus bus{env};
    test::PipeWireStack audio{bus};
    test::SpeechFixture speech;
    std::filesystem::path tone = speech.tone(440, 60.0, test::AudioFormat::Wav, 0.2);
    std::filesystem::path data;
    std::unique_ptr<DetachedPlayer> music;  // mpv: a media player
    std::unique_ptr<DetachedPlayer> other;  // paplay: plain playback

    void SetUp() override {
        data = env.make_dir("data");
        // Must be set before a worker is spawned: exists() looks for the worker's files in this
        // directory.
        env.set("ORVEL_CONFIG_DIR", data.string());
        // The null audio output keeps mpv out of PipeWire, so mpv stands for what gets paused and
        // paplay for what gets quieter. Endless looping keeps the status at "Playing" however long
        // a test waits. The MPRIS script is named outright because mpv has no such interface of
        // its own.
        music = std::make_unique<DetachedPlayer>(std::vector<std::string>{
            "mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--no-video", "--ao=null",
            "--loop=inf", "--no-terminal", tone.string()});
        ASSERT_TRUE(bus.wait_for_name(kMpvBusName, 15s));
        // Owning the bus name does not yet mean playing, so the status is awaited separately.
        ASSERT_TRUE(test::wait_until([&] { return status() == PlaybackState::Playing; }, 15s));
        other = std::make_unique<DetachedPlayer>(std::vector<std::string>{
            "paplay", "--device=" + std::string(test::PipeWireStack::kNullSink), tone.string()});
        // The stream shows up some time after paplay starts, and index() below is only meaningful
        // once it is there.
        ASSERT_TRUE(test::wait_until([&] { return volume().has_value(); }, 10s));
        // A starting level below 100% tells a true restore from one that merely sets full volume.
        ASSERT_TRUE(audio.pactl({"set-sink-input-volume", std::to_string(index()), "80%"}).ok());
        ASSERT_TRUE(volume_becomes(0.8f));
    }

    // Opens a new connection for each call and closes it on return; the proxy is declared later
    // and so goes first. A failure gives Unknown, which lets a surrounding wait_until simply try
    // again.
    PlaybackState status() const {
        sd_bus* raw = nullptr;
        if (sd_bus_open_user(&raw) < 0) return PlaybackState::Unknown;
        std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> conn(
            raw, &sd_bus_flush_close_unref);
        auto proxy = make_player_proxy(conn.get(), kMpvBusName);
        return proxy ? playback_status(*proxy) : PlaybackState::Unknown;
    }
    // Finds paplay's stream by its process id. A failed pactl call, unreadable output and a
    // missing stream all give nullopt, so `other` must be set before this is called.
    std::optional<PulseSinkInput> stream() const {
        auto r = audio.pactl({"--format=json", "list", "sink-inputs"});
        if (!r.ok()) return std::nullopt;
        auto parsed = parse_pactl_sink_inputs(r.out);
        if (!parsed) return std::nullopt;
        for (const auto& s : *parsed)
            if (s.pid == other->pid()) return s;
        return std::nullopt;
    }
    std::optional<float> volume() const {
        auto s = stream();
        return s ? std::optional<float>(s->volume) : std::nullopt;
    }
    std::uint32_t index() const { return stream().value_or(PulseSinkInput{}).index; }
    bool volume_becomes(float want) const {
        return test::wait_until(
            [&] {
                auto v = volume();
                // The tolerance allows for rounding: for 0.8, values between 0.794 and 0.806 pass.
                // A stream that is gone never matches.
                return v && std::fabs(*v - want) < 0.006f;
            },
            10s, 50ms);
    }
    bool exists(const char* name) const { return std::filesystem::exists(data / name); }

    std::shared_ptr<MediaControl> spawn() {
        auto control = MediaControl::spawn(system_media_ops());
        EXPECT_TRUE(control) << control.error().to_string();
        return control ? *control : nullptr;
    }
};

TEST_F(WorkerOnTheDesktop, ADictationPausesAndQuietsAndItsEndPutsEverythingBack) {
    auto control = spawn();
    ASSERT_TRUE(control->try_pause_for_dictation(true, true));
    EXPECT_TRUE(test::wait_until([&] { return status() == PlaybackState::Paused; }, 15s));
    // 0.12 is 15% of the 0.8 set in SetUp.
    EXPECT_TRUE(volume_becomes(0.12f));
    EXPECT_TRUE(test::wait_until([&] { return exists("media_pause_active"); }, 5s));
    // Checked without waiting, so both records must be on disk by the time the sentinel appears.
    EXPECT_TRUE(exists("media_pause_mpris.json"));
    EXPECT_TRUE(exists("media_duck_ledger.json"));

    control->try_resume_after_dictation();
    EXPECT_TRUE(test::wait_until([&] { return status() == PlaybackState::Playing; }, 15s));
    EXPECT_TRUE(volume_becomes(0.8f));
    // The settle loop decides the ledger's end; the sentinel goes last.
    EXPECT_TRUE(test::wait_until([&] { return !exists("media_pause_active"); }, 15s));
    EXPECT_FALSE(exists("media_pause_mpris.json"));
    EXPECT_FALSE(exists("media_duck_ledger.json"));
}

TEST_F(WorkerOnTheDesktop, TheNextStartRepairsWhatARunThatNeverResumedLeft) {
    {
        auto crashed = spawn();
        ASSERT_TRUE(crashed->try_pause_for_dictation(true, true));
        // Everything must have taken effect before the worker is dropped; otherwise the next one
        // would have little or nothing to repair.
        ASSERT_TRUE(test::wait_until([&] { return exists("media_pause_active"); }, 15s));
        ASSERT_TRUE(volume_becomes(0.12f));
        ASSERT_EQ(status(), PlaybackState::Paused);
    }  // gone without a resume: only the files on disk remember

    // The players belong to the fixture and outlive the first worker, so this one meets a paused
    // mpv and a quiet stream that it did not cause itself.
    auto next = spawn();
    next->request_startup_restore();
    EXPECT_TRUE(test::wait_until([&] { return status() == PlaybackState::Playing; }, 15s));
    EXPECT_TRUE(volume_becomes(0.8f));
    // As after a normal resume, the sentinel's removal marks the end, and the other two files must
    // be gone by then.
    EXPECT_TRUE(test::wait_until([&] { return !exists("media_pause_active"); }, 15s));
    EXPECT_FALSE(exists("media_pause_mpris.json"));
    EXPECT_FALSE(exists("media_duck_ledger.json"));
}

}  // namespace
}  // namespace orvel::media_control
