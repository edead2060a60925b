// The small fixed formats of the local engines: the WAV upload, reply
// reading, provider labels, progress payloads, the runtime table and the
// memory check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ipc/call.hpp"
#include "stt/local/engine_events.hpp"
#include "stt/local/local_protocol_http.hpp"
#include "stt/local/local_protocol_ws.hpp"
#include "stt/local/memory_check.hpp"
#include "stt/local/model_download.hpp"
#include "stt/local/runtime_installer.hpp"
#include "stt/local/sensevoice.hpp"

namespace orvel::stt {
namespace {

// Goes through memcpy because the offset need not be aligned. The bytes are read in host order
// while WAV fields are little-endian, so the expected values hold on a little-endian machine. The
// caller makes sure that at + 4 lies within the string.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

TEST(LocalWav, HeaderAndRoundedSamples) {
    const std::string empty = whisper_wav({}, 16000);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 44 - 8 = 36 when there are no samples.
    EXPECT_EQ(u32_at(empty, 4), 36u);
    EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(empty, 24), 16000u);
    // The byte rate is the sample rate times two bytes for one 16-bit channel: 16000 * 2 = 32000.
    EXPECT_EQ(u32_at(empty, 28), 32000u);
    EXPECT_EQ(empty.substr(36, 4), "data");
    EXPECT_EQ(u32_at(empty, 40), 0u);

    struct Case {
        float in;
        std::int16_t out;
    };
    // The scale is 32767 with halves rounded away from zero: 0.5 gives 16383.5 and so 16384.
    // Clamping comes after scaling, which is why -1.0 stops at -32767 while -2.0 reaches -32768.
    // NaN needs a value of its own, since converting it to an integer is undefined in C++.
    const Case cases[] = {{1.0f, 32767}, {-1.0f, -32767},
                          {0.5f, 16384}, {-0.5f, -16384},
                          {2.0f, 32767}, {-2.0f, -32768},
                          {0.0f, 0},     {std::numeric_limits<float>::quiet_NaN(), 0}};
    std::vector<float> samples;
    for (const auto& c : cases) {
        EXPECT_EQ(rounded_pcm16(c.in), c.out) << c.in;
        samples.push_back(c.in);
    }
    const std::string wav = whisper_wav(samples, 22050);
    // Eight samples take 16 bytes, so the file has 60 bytes and its RIFF size is 52.
    ASSERT_EQ(wav.size(), 44u + 2 * samples.size());
    EXPECT_EQ(u32_at(wav, 4), 36u + 2 * samples.size());
    EXPECT_EQ(u32_at(wav, 24), 22050u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t v = 0;
        // Samples start right after the 44-byte header, two bytes each, in the order of the cases;
        // the index therefore serves both sides.
        std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
        EXPECT_EQ(v, cases[i].out) << i;
    }
}

TEST(LocalProvider, LabelsAndNetwork) {
    EXPECT_EQ(local_provider_label("sensevoice"), "SenseVoice (Local)");
    EXPECT_EQ(local_provider_label("whisper_base"), "Whisper Base (Local)");
    EXPECT_EQ(local_provider_label("moonshine_small"), "Moonshine Small (Local)");
    EXPECT_EQ(local_provider_label("parakeet_tdt_06b"), "Parakeet TDT 0.6B (Local)");
    // An id without a label of its own gets the general text instead of an error, and the provider
    // below shows the same fallback in its name.
    EXPECT_EQ(local_provider_label("whisper_large"), "Local STT");
    SenseVoiceProvider p({}, "/nowhere", "other");
    EXPECT_EQ(p.name(), "Local STT");
    EXPECT_FALSE(p.requires_internet());
    // Valid audio is passed so that the missing manager is what fails. The call has to return an
    // error here and not reach for an engine.
    auto r = p.transcribe_blocking(std::vector<float>(4, 0.f), 16000, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Local model manager not available");
}

TEST(LocalProgress, PercentAndPayloadOrder) {
    EXPECT_EQ(progress_percent(400, 1000), 40.0f);
    EXPECT_EQ(progress_percent(1000, 1000), 100.0f);
    // An unknown total gives no percentage at all, so a reader can tell it from 0 percent.
    EXPECT_EQ(progress_percent(10, std::nullopt), std::nullopt);
    EXPECT_EQ(progress_percent(10, 0), std::nullopt) << "a total of 0 gives no finite quotient";
    EXPECT_EQ(progress_percent(1500, 1000), 150.0f) << "not clamped";

    // Comparing the dumped text also fixes the order of the keys. A plain nlohmann::json sorts
    // them by name and would put downloaded_bytes first. Unknown values are written as null, not
    // left out.
    EXPECT_EQ(
        model_progress_payload("sensevoice", 5, std::nullopt).dump(),
        R"({"model_type":"sensevoice","downloaded_bytes":5,"total_bytes":null,"percent":null})");
    EXPECT_EQ(
        sidecar_progress_payload("whisper-cpp", 0, 0).dump(),
        R"({"sidecar_id":"whisper-cpp","downloaded_bytes":0,"total_bytes":0,"percent":null})");
}

// Stands in for the shell and records only what goes through emit(). emit_to() discards its event,
// so a sink that addressed a single window would leave `sent` empty and fail the size check.
class RecordingApp final : public ipc::AppHandle {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        sent.emplace_back(std::string(event), payload);
    }
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    void exit(int) override {}
    std::string app_version() const override { return "test"; }
    std::shared_ptr<app_state::AppState> state() const override { return nullptr; }
    std::vector<std::pair<std::string, nlohmann::json>> sent;
};

TEST(LocalProgress, EventsGoToEveryWindowThroughTheShellHandle) {
    RecordingApp app;
    EventSink sink = events_to(&app);
    sink("model-download-progress", model_progress_payload("sensevoice", 400, 1000));
    ASSERT_EQ(app.sent.size(), 1u);
    EXPECT_EQ(app.sent[0].first, "model-download-progress");
    // Looked up by key, because emit() takes a plain nlohmann::json, which does not keep the
    // insertion order.
    EXPECT_EQ(app.sent[0].second["downloaded_bytes"], 400);
    EXPECT_EQ(app.sent[0].second["percent"], 40.0);
    events_to(nullptr)("model-download-progress", {});  // no handle: dropped
}

TEST(RuntimeTable, AssetsPerPlatform) {
    // Ties this test to a Linux build. The lookups below name their platform themselves and do not
    // depend on it.
    EXPECT_EQ(build_os(), "linux");
    auto linux_x64 = sidecar_download_info_for("sherpa-onnx", "linux", "x86_64");
    ASSERT_TRUE(linux_x64);
    EXPECT_EQ(linux_x64->url,
              "https://github.com/k2-fsa/sherpa-onnx/releases/download/v1.12.28/"
              "sherpa-onnx-v1.12.28-linux-x64-shared-no-tts.tar.bz2");
    EXPECT_EQ(linux_x64->binary_path, "bin/sherpa-onnx-offline-websocket-server");
    EXPECT_EQ(linux_x64->kind, ArchiveKind::TarBz2);
    // No digest is recorded for this asset, so the optional stays empty and a caller cannot count
    // on one to compare with.
    EXPECT_FALSE(linux_x64->sha256);

    auto whisper = sidecar_download_info_for("whisper-cpp", "linux", "x86_64");
    ASSERT_TRUE(whisper);
    EXPECT_EQ(whisper->url,
              "https://github.com/ggml-org/whisper.cpp/releases/download/v1.9.2/"
              "whisper-bin-ubuntu-x64.tar.gz");
    EXPECT_EQ(whisper->binary_path, "whisper-server");
    EXPECT_EQ(whisper->kind, ArchiveKind::TarGz);

    // The macOS archive is universal, so the architecture plays no part there and even riscv64
    // gets an answer. whisper-cpp has no macOS entry for any of the three.
    for (const char* arch : {"x86_64", "aarch64", "riscv64"}) {
        EXPECT_FALSE(sidecar_download_info_for("whisper-cpp", "macos", arch)) << arch;
        auto mac = sidecar_download_info_for("sherpa-onnx", "macos", arch);
        ASSERT_TRUE(mac) << arch;
        EXPECT_TRUE(mac->url.ends_with("osx-universal2-shared.tar.bz2"));
    }
    // Both spellings of the 64-bit ARM name have to lead to the same archive.
    EXPECT_EQ(sidecar_download_info_for("sherpa-onnx", "windows", "aarch64")->url,
              sidecar_download_info_for("sherpa-onnx", "windows", "arm64")->url);
    EXPECT_EQ(sidecar_download_info_for("whisper-cpp", "windows", "x86")->kind, ArchiveKind::Zip);
    // An id has to equal a known name exactly. A path that merely ends in one finds nothing, so it
    // cannot turn into a folder or a URL.
    EXPECT_FALSE(sidecar_download_info_for("../sherpa-onnx", "linux", "x86_64"));

    EXPECT_EQ(model_id_to_sidecar_id("whisper_base"), "whisper-cpp");
    EXPECT_EQ(model_id_to_sidecar_id("moonshine_small"), "sherpa-onnx");
    EXPECT_EQ(model_id_to_sidecar_id("groq"), std::nullopt);
    auto no_runtime = sidecar_path_for_model("groq");
    ASSERT_FALSE(no_runtime);
    EXPECT_EQ(no_runtime.error().to_string(), "No sidecar for model groq");
    auto unknown = sidecar_binary_path("../../etc");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Sidecar ../../etc not available on this platform");
    EXPECT_FALSE(sidecar_is_installed("../../etc"));
}

TEST(MemoryCheck, MinimumsPerModelWithInjectedTotals) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        const char* model;
        std::uint64_t total;
        bool can_run;
        const char* reason;
    };
    // The comparison uses exact bytes and only the text is rounded. One byte short of 2 GiB
    // therefore fails while the message still says 2.0GB, and 3.97 GiB is refused with 4.0GB in
    // the text. A model without a minimum passes even with a total of 0.
    const Case cases[] = {
        {"sensevoice", 2 * GiB, true, nullptr},
        {"moonshine_small", 2 * GiB, true, nullptr},
        {"whisper_base", 2 * GiB, false, "Requires at least 4GB RAM (You have 2.0GB)"},
        {"sensevoice", 2 * GiB - 1, false, "Requires at least 2GB RAM (You have 2.0GB)"},
        {"parakeet_tdt_06b", static_cast<std::uint64_t>(3.97 * GiB), false,
         "Requires at least 4GB RAM (You have 4.0GB)"},
        {"parakeet_tdt_06b", 8 * GiB, true, nullptr},
        {"gpt-transcribe", 0, true, nullptr},
    };
    for (const auto& c : cases) {
        const auto check = check_model_requirements(c.model, c.total);
        EXPECT_EQ(check.can_run, c.can_run) << c.model << " " << c.total;
        EXPECT_EQ(check.reason, c.reason ? std::optional<std::string>(c.reason) : std::nullopt)
            << c.model;
    }
    // The reason is written as null when the model can run, so the key is present in both
    // outcomes.
    EXPECT_EQ(to_json(check_model_requirements("whisper_base", 8 * GiB)).dump(),
              R"({"can_run":true,"reason":null})");
    EXPECT_EQ(to_json(check_model_requirements("whisper_base", GiB)).dump(),
              R"j({"can_run":false,"reason":"Requires at least 4GB RAM (You have 1.0GB)"})j");
    // This machine's own total is read and answers without failing.
    EXPECT_TRUE(total_memory_bytes().value_or(1) > 0);
    // Without a total the function uses this machine's own. A model without a minimum is chosen so
    // that the result does not depend on how much memory the test machine has.
    EXPECT_TRUE(check_model_requirements("gpt-transcribe").can_run);
}

}  // namespace
}  // namespace orvel::stt
