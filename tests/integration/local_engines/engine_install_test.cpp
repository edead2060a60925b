// Installing engine runtimes and models from a loopback download site:
// progress events, cancel, refusals, verification, and what a failure leaves.
#include <gtest/gtest.h>

#include "engine_site.hpp"
#include "peers/captured_log.hpp"
#include "stt/local/local_engine_manager.hpp"
#include "stt/local/model_download.hpp"
#include "stt/local/sha256.hpp"

namespace orvel::stt::testing {
namespace {

using test::ArchiveEntry;
using test::ArchiveFormat;

// Top folder of the runtime archives built here. The installer demands exactly one such root and
// drops it, so "<root>/bin/x" ends up as "bin/x" in the runtime's directory.
const std::string kSherpaRoot = "sherpa-onnx-v1.12.28-linux-x64-shared-no-tts";

// Builds a runtime archive with the expected layout and appends the extra entries in the given
// order, which matters for links that later entries pass through. Its server is a shell script, a
// kind of file the installer refuses, so an install from it fails in any case and the error text
// tells which check stopped it.
std::string sherpa_asset_with(std::vector<ArchiveEntry> extra) {
    std::vector<ArchiveEntry> entries = {
        ArchiveEntry::dir(kSherpaRoot), ArchiveEntry::dir(kSherpaRoot + "/bin"),
        ArchiveEntry::file(kSherpaRoot + "/bin/sherpa-onnx-offline-websocket-server",
                           "#!/bin/sh\n")};
    for (auto& e : extra) entries.push_back(std::move(e));
    return test::make_archive(ArchiveFormat::TarBz2, entries);
}

class EngineInstall : public ::testing::Test {
protected:
    // Declared first, so the separate environment is set up before the other members and torn down
    // after them.
    test::IsolatedEnv env{"orvel-engine-install"};
    EngineSite site;
    EventLog events;
    // Hands out cancellation tokens by key. The two helpers below don't use it: a test that wants
    // to cancel begins the download here and passes the token on.
    LocalModelManager manager;

    // Waits for the whole installation and records its events in the shared log. Without a token
    // of its own, a call gets one that nothing cancels.
    Result<fs::path> install(std::string id, runtime::CancellationToken cancel = {}) {
        return run(
            download_sidecar_with_progress(events.sink(), std::move(id), cancel, site.sources()));
    }
    // Takes the sources by value, so a test can change digests or limits between calls and still
    // use its own copy afterwards.
    Result<fs::path> download(std::string id, DownloadSources sources,
                              runtime::CancellationToken cancel = {}) {
        return run(
            download_model_with_progress(events.sink(), std::move(id), cancel, std::move(sources)));
    }
    fs::path sidecars() const { return data_dir() / "sidecars"; }
    fs::path models() const { return data_dir() / "models"; }

    // Nothing of an installation is left in the runtimes folder but the
    // runtime directories themselves.
    void expect_no_leftovers() {
        // With an error code, a missing folder yields an empty range instead of an exception, so
        // the check also passes when nothing was ever created. Names with a leading dot are what
        // it looks for.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(sidecars(), ec)) {
            EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
        }
    }
};

TEST_F(EngineInstall, SherpaRuntimeInstallsWithProgressAndAnExecutableServer) {
    const std::string asset = test::sherpa_runtime_asset();
    site.server.on("GET", kSherpaAssetPath, EngineSite::in_pieces(asset));
    auto exe = install("sherpa-onnx");
    ASSERT_TRUE(exe) << exe.error().to_string();

    EXPECT_EQ(*exe, sidecars() / "sherpa-onnx/bin/sherpa-onnx-offline-websocket-server");
    // Octal 0755: the owner may write, everyone may read and run the file.
    EXPECT_EQ(mode_of(*exe), 0755u);
    EXPECT_EQ(test::read_file(*exe), test::read_file(test::stand_in_engine_path()));
    EXPECT_TRUE(fs::exists(sidecars() / "sherpa-onnx/README.md")) << "the root folder is dropped";
    EXPECT_TRUE(sidecar_is_installed("sherpa-onnx"));
    EXPECT_TRUE(sidecar_installed_for_model("sensevoice"));
    expect_no_leftovers();

    const auto got = events.events();
    ASSERT_GE(got.size(), 2u);
    // Starting at zero with a strict comparison, the first event must already report some bytes,
    // and no later one may repeat or lower the count.
    std::uint64_t last = 0;
    for (const auto& [name, payload] : got) {
        EXPECT_EQ(name, "sidecar-download-progress");
        // A plain nlohmann::json sorts its keys and would put downloaded_bytes first, so this
        // holds only if the payload keeps the order of insertion.
        EXPECT_EQ(payload.begin().key(), "sidecar_id");
        EXPECT_EQ(payload["sidecar_id"], "sherpa-onnx");
        EXPECT_EQ(payload["total_bytes"], asset.size());
        EXPECT_GT(payload["downloaded_bytes"].get<std::uint64_t>(), last);
        last = payload["downloaded_bytes"].get<std::uint64_t>();
    }
    EXPECT_EQ(last, asset.size());
    EXPECT_EQ(got.back().second["percent"].get<float>(), 100.0f);
}

TEST_F(EngineInstall, WhisperRuntimeLandsDirectlyInItsDirectory) {
    site.server.on("GET", kWhisperAssetPath, EngineSite::in_pieces(test::whisper_runtime_asset()));
    auto exe = install("whisper-cpp");
    ASSERT_TRUE(exe) << exe.error().to_string();
    // Unlike the sherpa-onnx server, this one sits at the top of its runtime directory, without a
    // bin folder.
    EXPECT_EQ(*exe, sidecars() / "whisper-cpp/whisper-server");
    EXPECT_EQ(mode_of(*exe), 0755u);
    // The runtime is looked up through the model: whisper_base runs on the one just installed,
    // sensevoice on sherpa-onnx, which is absent here.
    EXPECT_TRUE(sidecar_installed_for_model("whisper_base"));
    EXPECT_FALSE(sidecar_installed_for_model("sensevoice"));
}

TEST_F(EngineInstall, CancelHalfWayRemovesThePartAndKeepsTheEarlierInstallation) {
    site.server.on("GET", kSherpaAssetPath, EngineSite::in_pieces(test::sherpa_runtime_asset()));
    ASSERT_TRUE(install("sherpa-onnx"));

    // A new version whose transfer the user cancels after its first piece.
    site.server.on("GET", kSherpaAssetPath, test::Reply::slow(std::string(4096, 'x'), 50, 100ms));
    // The key is "runtime:" plus the id. Aborting under the same key is what cancels the token
    // passed to the download below.
    auto token = manager.begin_download("runtime:sherpa-onnx");
    ASSERT_TRUE(token);
    // A separate log, because the shared one already holds the events of the first installation
    // and its count would not start at one.
    EventLog cancelling;
    // Aborts from inside the event callback, so the cancel falls in the middle of the transfer
    // without depending on a timer.
    cancelling.on_event([this](std::size_t n) {
        if (n == 1) {
            EXPECT_TRUE(manager.abort_download("runtime:sherpa-onnx"));
        }
    });
    auto again = run(
        download_sidecar_with_progress(cancelling.sink(), "sherpa-onnx", *token, site.sources()));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "cancelled");
    // Fewer events than a full transfer would bring, so the download stopped early instead of
    // reporting the cancel at its end.
    EXPECT_LT(cancelling.events().size(), 50u);
    // The key is free again, so the same runtime could be started anew.
    EXPECT_FALSE(manager.is_downloading("runtime:sherpa-onnx"));
    EXPECT_TRUE(sidecar_is_installed("sherpa-onnx")) << "the earlier runtime is untouched";
    EXPECT_EQ(test::read_file(*sidecar_binary_path("sherpa-onnx")),
              test::read_file(test::stand_in_engine_path()));
    expect_no_leftovers();
}

TEST_F(EngineInstall, AMissingAssetIsReportedAndLeavesNothing) {
    site.server.on("GET", kSherpaAssetPath, test::Reply::text(404, "no such release"));
    auto exe = install("sherpa-onnx");
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().to_string(), "Download failed: 404 Not Found");
    // The body of an error reply does not count as progress.
    EXPECT_TRUE(events.events().empty());
    EXPECT_FALSE(sidecar_is_installed("sherpa-onnx"));
    // Not even an empty runtime directory may be made before the transfer has succeeded.
    EXPECT_FALSE(fs::exists(sidecars() / "sherpa-onnx"));
    expect_no_leftovers();
}

TEST_F(EngineInstall, ArchivesThatReachOutsideTheTreeAreRefusedWhole) {
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> extra;
        // Compared as a prefix, so a case can give just the start of the message where the rest
        // may vary.
        std::string error;
    };
    // Depth decides these cases. "<root>/bin/../../../escaped.txt" goes two levels down and three
    // up, so it ends one above the destination. In the chain, "here/../.." read as plain text from
    // inside the root stops at the destination itself; but "here" is a link to the root, so the
    // first ".." already reaches the destination and the second leaves it. Links must therefore be
    // followed, not just normalised as text.
    const Case cases[] = {
        {"parent-directory entry",
         {ArchiveEntry::file("../../escaped.txt", "x")},
         "Archive entry leaves the destination: ../../escaped.txt"},
        {"nested parent-directory entry",
         {ArchiveEntry::file(kSherpaRoot + "/bin/../../../escaped.txt", "x")},
         "Archive entry leaves the destination: " + kSherpaRoot + "/bin/../../../escaped.txt"},
        {"absolute entry",
         {ArchiveEntry::file("/tmp/orvel-escaped.txt", "x")},
         "Archive entry leaves the destination: /tmp/orvel-escaped.txt"},
        {"absolute symlink",
         {ArchiveEntry::symlink(kSherpaRoot + "/passwd", "/etc/passwd")},
         "Archive link leaves the destination: " + kSherpaRoot + "/passwd"},
        {"climbing symlink",
         {ArchiveEntry::symlink(kSherpaRoot + "/up", "../../..")},
         "Archive link leaves the destination: " + kSherpaRoot + "/up"},
        {"symlink chain out",
         {ArchiveEntry::symlink(kSherpaRoot + "/here", "."),
          ArchiveEntry::symlink(kSherpaRoot + "/out", "here/../..")},
         "Archive link leaves the destination: "},
        {"write through a symlink",
         {ArchiveEntry::symlink(kSherpaRoot + "/tmpdir", "bin"),
          ArchiveEntry::file(kSherpaRoot + "/tmpdir/x", "x")},
         ""},
        {"hard link to a file outside",
         {ArchiveEntry::hardlink(kSherpaRoot + "/shadow", "../../../../etc/passwd")},
         "Archive link leaves the destination: " + kSherpaRoot + "/shadow"},
    };
    // Target of the absolute entry. It is removed first, since a file left by an earlier run would
    // look like an escape.
    const fs::path outside = fs::temp_directory_path() / "orvel-escaped.txt";
    fs::remove(outside);
    for (const auto& c : cases) {
        // Sets a new reply for the same path, so each round downloads its own archive.
        site.server.on(
            "GET", kSherpaAssetPath,
            test::Reply::text(200, sherpa_asset_with(c.extra), "application/octet-stream"));
        auto exe = install("sherpa-onnx");
        ASSERT_FALSE(exe) << c.what;
        EXPECT_TRUE(exe.error().to_string().starts_with(c.error))
            << c.what << ": " << exe.error().to_string();
        EXPECT_FALSE(sidecar_is_installed("sherpa-onnx")) << c.what;
        // From an unpacking folder directly inside the runtimes folder, one step up lands here and
        // two steps up land in the data directory, which is why both are searched.
        EXPECT_FALSE(fs::exists(sidecars() / "escaped.txt")) << c.what;
        EXPECT_FALSE(fs::exists(data_dir() / "escaped.txt")) << c.what;
        EXPECT_FALSE(fs::exists(outside)) << c.what;
        expect_no_leftovers();
    }
}

TEST_F(EngineInstall, ArchiveShapesTheInstallerDoesNotTake) {
    struct Case {
        const char* what;
        std::string asset;
        std::string error;
    };
    // No root breaks the one-root rule just as two do, so an empty archive gets the same message.
    // In the two-root case the server is present under "a", yet the layout is refused. The missing
    // server is named by its path after the root has been dropped. The last archive is gzip data
    // under the path where bzip2 is expected.
    const Case cases[] = {
        {"two roots",
         test::make_archive(ArchiveFormat::TarBz2,
                            {ArchiveEntry::file("a/bin/sherpa-onnx-offline-websocket-server", "x"),
                             ArchiveEntry::file("b/readme", "x")}),
         "Archive must have exactly one root directory"},
        {"empty", test::make_archive(ArchiveFormat::TarBz2, {}),
         "Archive must have exactly one root directory"},
        {"no server inside",
         test::make_archive(ArchiveFormat::TarBz2, {ArchiveEntry::file(kSherpaRoot + "/x", "x")}),
         "Archive does not hold bin/sherpa-onnx-offline-websocket-server"},
        {"not bzip2",
         test::make_archive(ArchiveFormat::TarGz, {ArchiveEntry::file(kSherpaRoot + "/x", "x")}),
         ""},
    };
    for (const auto& c : cases) {
        site.server.on("GET", kSherpaAssetPath,
                       test::Reply::text(200, c.asset, "application/octet-stream"));
        auto exe = install("sherpa-onnx");
        ASSERT_FALSE(exe) << c.what;
        EXPECT_TRUE(exe.error().to_string().starts_with(c.error))
            << c.what << ": " << exe.error().to_string();
        EXPECT_FALSE(sidecar_is_installed("sherpa-onnx")) << c.what;
        expect_no_leftovers();
    }
}

TEST_F(EngineInstall, APinnedDigestIsCheckedBeforeAnythingIsUnpacked) {
    const std::string asset = test::sherpa_runtime_asset();
    site.server.on("GET", kSherpaAssetPath,
                   test::Reply::text(200, asset, "application/octet-stream"));
    auto sources = site.sources();
    const std::string wrong(64, '0');
    // Pins are looked up by runtime id, in the same map that holds those of the models.
    sources.pinned_sha256["sherpa-onnx"] = wrong;
    auto bad = run(download_sidecar_with_progress(events.sink(), "sherpa-onnx", {}, sources));
    ASSERT_FALSE(bad);
    // The digest is taken over the archive as it was sent, not over the unpacked files, so it can
    // be checked before unpacking.
    EXPECT_EQ(bad.error().to_string(),
              "SHA-256 mismatch: expected " + wrong + ", got " + sha256_hex(asset));
    EXPECT_FALSE(sidecar_is_installed("sherpa-onnx"));
    expect_no_leftovers();

    // Same bytes from the same server, now with their true digest: the refusal above was due to
    // the pin alone.
    sources.pinned_sha256["sherpa-onnx"] = sha256_hex(asset);
    auto good = run(download_sidecar_with_progress(events.sink(), "sherpa-onnx", {}, sources));
    ASSERT_TRUE(good) << good.error().to_string();
    EXPECT_TRUE(sidecar_is_installed("sherpa-onnx"));
}

TEST_F(EngineInstall, UninstallTakesOnlyKnownRuntimeIds) {
    // Seen from the runtimes folder, "../models" leads here, so a removal that followed such an id
    // would take this directory with it.
    fs::create_directories(models() / "sensevoice");
    // One id starts with a known name and climbs out afterwards, another differs from one in case
    // only. An id must match a known one exactly and in full.
    for (const char* id : {"../models", "..", "sherpa-onnx/../../models", "", "Sherpa-Onnx"}) {
        auto r = uninstall_sidecar(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().to_string(), std::string("Unknown sidecar: ") + id);
    }
    EXPECT_TRUE(fs::exists(models() / "sensevoice")) << "nothing outside the runtimes was touched";

    // The captured log is shared by the whole process, so lines of earlier tests have to go before
    // counting.
    test::CapturedLog::instance().clear();
    // A known id that isn't installed is a success, but it must not write the log line of a real
    // removal.
    EXPECT_TRUE(uninstall_sidecar("whisper-cpp")) << "not installed: nothing to do";
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with("Uninstalled sidecar"), 0u);

    // Puts a runtime in place without a download, so the removal below has something to delete.
    place_runtime("whisper-cpp");
    ASSERT_TRUE(sidecar_is_installed("whisper-cpp"));
    EXPECT_TRUE(uninstall_sidecar("whisper-cpp"));
    EXPECT_FALSE(sidecar_is_installed("whisper-cpp"));
    EXPECT_FALSE(fs::exists(sidecars() / "whisper-cpp"));
    // The path is logged in quotes, and exactly one line is expected although uninstall ran twice.
    EXPECT_EQ(test::CapturedLog::instance().count_starting_with(
                  "Uninstalled sidecar whisper-cpp from \"" +
                  (sidecars() / "whisper-cpp").string() + "\""),
              1u);
}

// --- models ---

TEST_F(EngineInstall, ProgressEventsFollowEveryChunk) {
    // 1000 bytes announced, sent as 400, 400 and 200.
    const std::string header = test::ggml_model_file("");
    // Starts with a valid model header, or the finished file would be refused as no whisper.cpp
    // model. The filler brings it to exactly 1000 bytes whatever the header's length.
    const std::string body = header + std::string(1000 - header.size(), 'w');
    // The pauses keep the pieces from merging into one read, which would give fewer events than
    // the three expected.
    site.server.on("GET", kWhisperModelPath,
                   test::Reply::stream({{body.substr(0, 400), 0ms},
                                        {body.substr(400, 400), 150ms},
                                        {body.substr(800), 150ms}}));
    auto path = download("whisper_base", site.sources());
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(*path, models() / "ggml-whisper-base.bin");
    EXPECT_EQ(test::read_file(*path), body);

    const auto got = events.events();
    ASSERT_EQ(got.size(), 3u);
    const std::uint64_t done[] = {400, 800, 1000};
    const float percent[] = {40.0f, 80.0f, 100.0f};
    // Percent is the share of the announced total: 400 of 1000 bytes gives 40, 800 gives 80. The
    // payloads are compared as text, so the order of the keys and the number format are checked
    // too.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].first, "model-download-progress");
        EXPECT_EQ(got[i].second.dump(), nlohmann::ordered_json({{"model_type", "whisper_base"},
                                                                {"downloaded_bytes", done[i]},
                                                                {"total_bytes", 1000},
                                                                {"percent", percent[i]}})
                                            .dump());
    }
}

TEST_F(EngineInstall, WithoutAnAnnouncedLengthThereIsNoPercent) {
    // A chunked reply carries no Content-Length, so the total is unknown to the downloader.
    site.server.on("GET", kWhisperModelPath,
                   test::Reply::stream({{test::ggml_model_file("abc"), 0ms}, {"def", 50ms}},
                                       /*chunked=*/true));
    ASSERT_TRUE(download("whisper_base", site.sources()));
    const auto got = events.events();
    ASSERT_FALSE(got.empty());
    for (const auto& [name, payload] : got) {
        // Both keys must be there with a null value: the payload is const here, and a const lookup
        // doesn't add a missing key.
        EXPECT_TRUE(payload["total_bytes"].is_null());
        EXPECT_TRUE(payload["percent"].is_null());
    }
}

TEST_F(EngineInstall, AnArchiveModelIsUnpackedIntoItsDirectory) {
    site.server.on("GET", kSenseVoicePath, EngineSite::in_pieces(test::sensevoice_model_asset()));
    auto path = download("sensevoice", site.sources());
    ASSERT_TRUE(path) << path.error().to_string();
    // For an archive model the result is its directory, whereas whisper_base yields the path of a
    // single file.
    EXPECT_EQ(*path, models() / "sensevoice");
    EXPECT_TRUE(is_installed("sensevoice"));
    // The files may lie in the model directory or in a folder below it, so their place is looked
    // up instead of assumed.
    auto root = sherpa_zipformer_model_root(*path);
    ASSERT_TRUE(root) << root.error().to_string();
    EXPECT_TRUE(fs::exists(*root / "model.int8.onnx"));
    // These three checks cover the finished archive, its partial file and the temporary folder for
    // unpacking, none of which may outlive a successful installation.
    EXPECT_FALSE(fs::exists(models() / "sherpa-onnx-sensevoice.tar.bz2")) << "archive deleted";
    EXPECT_FALSE(fs::exists(models() / "sherpa-onnx-sensevoice.tar.bz2.part"));
    EXPECT_FALSE(fs::exists(models() / ".sensevoice.extract_tmp"));

    // Present now: no request, no event.
    const auto requests = site.server.request_count();
    // Both counts are taken before the second call, so any increase must come from it.
    const auto sent = events.events().size();
    auto again = download("sensevoice", site.sources());
    ASSERT_TRUE(again);
    EXPECT_EQ(site.server.request_count(), requests);
    EXPECT_EQ(events.events().size(), sent);
}

TEST_F(EngineInstall, AnArchiveThatFailsToUnpackLeavesTheModelNotInstalled) {
    std::string truncated = test::sensevoice_model_asset();
    // Half the archive, sent as a complete reply with status 200: the transfer itself succeeds and
    // the failure comes from unpacking.
    truncated.resize(truncated.size() / 2);
    site.server.on("GET", kSenseVoicePath,
                   test::Reply::text(200, truncated, "application/octet-stream"));
    auto path = download("sensevoice", site.sources());
    ASSERT_FALSE(path);
    EXPECT_FALSE(is_installed("sensevoice"));
    // The model directory must not exist half filled, and the broken archive must go as well, so
    // that nothing of this run can pass for a finished download.
    EXPECT_FALSE(fs::exists(models() / "sensevoice"));
    EXPECT_FALSE(fs::exists(models() / "sherpa-onnx-sensevoice.tar.bz2"));
    EXPECT_FALSE(fs::exists(models() / ".sensevoice.extract_tmp"));

    // So the next call downloads again, and a good archive installs.
    site.server.on(
        "GET", kSenseVoicePath,
        test::Reply::text(200, test::sensevoice_model_asset(), "application/octet-stream"));
    // Proves that the failed attempt left nothing behind that blocks or short-cuts a new one.
    auto retry = download("sensevoice", site.sources());
    ASSERT_TRUE(retry) << retry.error().to_string();
    EXPECT_TRUE(is_installed("sensevoice"));
}

TEST_F(EngineInstall, AModelWithAPinnedDigestIsVerifiedBeforeItCounts) {
    const std::string body = test::whisper_model_asset();
    site.server.on("GET", kWhisperModelPath,
                   test::Reply::text(200, body, "application/octet-stream"));
    auto sources = site.sources();
    const std::string wrong(64, 'a');
    sources.pinned_sha256["whisper_base"] = wrong;
    // The sources are copied into the call, so the same object can be given the right digest
    // further down.
    auto bad = download("whisper_base", sources);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(),
              "SHA-256 mismatch: expected " + wrong + ", got " + sha256_hex(body));
    EXPECT_FALSE(is_installed("whisper_base"));
    // A refused file may not stay under its partial name either.
    EXPECT_FALSE(fs::exists(models() / "ggml-whisper-base.bin.part"));

    sources.pinned_sha256["whisper_base"] = sha256_hex(body);
    // The server's reply is unchanged, so the corrected pin is the one difference from the refused
    // attempt.
    ASSERT_TRUE(download("whisper_base", sources));
    EXPECT_TRUE(is_installed("whisper_base"));
}

TEST_F(EngineInstall, AFailedTransferRemovesThePartialFileOfAnEarlierRun) {
    fs::create_directories(models());
    // Stands for a run that ended without cleaning up. The 404 below brings no model bytes, yet
    // the old partial file must still go.
    test::write_file(models() / "ggml-whisper-base.bin.part", "left from yesterday");
    site.server.on("GET", kWhisperModelPath, test::Reply::text(404, "gone"));
    auto path = download("whisper_base", site.sources());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().to_string(), "Download failed: 404 Not Found");
    EXPECT_FALSE(fs::exists(models() / "ggml-whisper-base.bin.part"));
    EXPECT_TRUE(events.events().empty());

    // An id outside the model table is refused by name, with its own message instead of a download
    // error.
    auto unknown = download("whisper_tiny", site.sources());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Unknown model: whisper_tiny");
}

TEST_F(EngineInstall, CancelDuringAModelTransfer) {
    site.server.on("GET", kWhisperModelPath,
                   test::Reply::slow(test::ggml_model_file(std::string(2048, 'm')), 40, 100ms));
    auto token = manager.begin_download("model:whisper_base");
    ASSERT_TRUE(token);
    // While the first download holds the key, a second one is turned away, which keeps two
    // transfers from writing to the same partial file.
    auto second = manager.begin_download("model:whisper_base");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "already_downloading:model:whisper_base");
    // Aborting at the second event proves that the transfer was under way and had already reported
    // progress.
    events.on_event([this](std::size_t n) {
        if (n == 2) manager.abort_download("model:whisper_base");
    });
    auto path = download("whisper_base", site.sources(), *token);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().to_string(), "cancelled");
    EXPECT_FALSE(fs::exists(models() / "ggml-whisper-base.bin.part"));
    EXPECT_FALSE(is_installed("whisper_base"));
    // A lower bound, because data already on its way may still be reported before the cancel is
    // noticed.
    EXPECT_GE(events.events().size(), 2u);
    // The first abort took the entry out, so a repeated one finds nothing to cancel and says so.
    EXPECT_FALSE(manager.abort_download("model:whisper_base")) << "already gone";
}

// --- what a download must be, and how much of it ---

constexpr std::uint64_t kMiB = 1ull << 20;

TEST_F(EngineInstall, EachDownloadIsBoundedByTheSizeItsTableNames) {
    struct Case {
        const char* id;
        std::uint64_t transfer_mib, unpacked_mib;
    };
    // The unpacked bound is twice the transfer bound in each row, such as 300 and 600 MiB for
    // sensevoice.
    const Case models[] = {{"sensevoice", 300, 600},
                           {"whisper_base", 284, 568},
                           {"parakeet_tdt_06b", 920, 1840},
                           {"moonshine_small", 206, 412}};
    for (const auto& c : models) {
        // Empty sources carry no override, so the result comes from the model's own table entry.
        const auto limits = model_download_limits(*find_model(c.id), {});
        EXPECT_EQ(limits.transfer_bytes, c.transfer_mib * kMiB) << c.id;
        EXPECT_EQ(limits.unpacked_bytes, c.unpacked_mib * kMiB) << c.id;
    }
    // Both runtimes share one pair of bounds: 256 MiB to transfer, and four times that, 1024 MiB,
    // unpacked.
    for (const char* id : {"sherpa-onnx", "whisper-cpp"}) {
        EXPECT_EQ(sidecar_download_limits(id).transfer_bytes, 256 * kMiB) << id;
        EXPECT_EQ(sidecar_download_limits(id).unpacked_bytes, 1024 * kMiB) << id;
    }
    auto sources = site.sources();
    // An entry in the sources replaces the bound from the table. The tests below use this to reach
    // a limit with little data.
    sources.limits["whisper_base"] = {kMiB, kMiB};
    EXPECT_EQ(model_download_limits(*find_model("whisper_base"), sources).transfer_bytes, kMiB);
}

TEST_F(EngineInstall, AnEndlessOrOversizedModelBodyIsRefusedAndNothingIsInstalled) {
    auto sources = site.sources();
    sources.limits["whisper_base"] = {kMiB, kMiB};
    // Begins like a real whisper model, so the size alone can be the reason for the refusal.
    const std::string model = test::ggml_model_file(std::string(64 * 1024, 'm'));
    struct Case {
        const char* what;
        test::Reply reply;
    };
    // The second reply repeats 64 KiB 32 times, so it announces at least 2 MiB against a bound of
    // 1 MiB. Both must end in the same error, whether the excess is known beforehand or found
    // while reading.
    const Case cases[] = {
        // No Content-Length: the body only ends when the server hangs up,
        // here after sixteen times the bound.
        {"endless", test::Reply::repeated(model, std::string(64 * 1024, 'm'), 256, {}, true)},
        {"announced too long", test::Reply::repeated(model, std::string(64 * 1024, 'm'), 32)},
    };
    for (const auto& c : cases) {
        site.server.on("GET", kWhisperModelPath, c.reply);
        // A log for each case, so the check on reported bytes sees the events of this transfer
        // alone.
        EventLog sent;
        auto path = run(download_model_with_progress(sent.sink(), "whisper_base", {}, sources));
        ASSERT_FALSE(path) << c.what;
        EXPECT_EQ(path.error().to_string(), "Download too large: over 1 MiB") << c.what;
        EXPECT_FALSE(is_installed("whisper_base")) << c.what;
        // The data that would cross the bound must not be reported as progress.
        for (const auto& [name, payload] : sent.events())
            EXPECT_LE(payload["downloaded_bytes"].get<std::uint64_t>(), kMiB) << c.what;
        std::error_code ec;
        // Any entry at all in the models folder is a failure here, not just a hidden one. If the
        // folder doesn't exist, the loop has nothing to visit.
        for (const auto& e : fs::directory_iterator(models(), ec))
            ADD_FAILURE() << c.what << " left " << e.path();
    }
    // The server may notice the closed connection only after the client has returned, hence the
    // wait. One aborted reply is enough.
    EXPECT_TRUE(site.server.wait_for_aborted(1, 10s)) << "the endless body was read to its end";
}

TEST_F(EngineInstall, ABzip2BombArchiveIsRefusedBeforeItFillsTheDisk) {
    // About a kilobyte that unpacks to 64 MiB of zeros.
    const std::string root = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17";
    const std::string bomb = test::make_archive(
        ArchiveFormat::TarBz2,
        {ArchiveEntry::dir(root), ArchiveEntry::file(root + "/tokens.txt", "<s> 0\n"),
         ArchiveEntry::file(root + "/model.int8.onnx", std::string(64 * kMiB, '\0'))});
    // The archive has to stay far below the 1 MiB transfer bound set below, or the wrong limit
    // would refuse it.
    ASSERT_LT(bomb.size(), 8192u);
    site.server.on("GET", kSenseVoicePath,
                   test::Reply::text(200, bomb, "application/octet-stream"));
    auto sources = site.sources();
    // Transfer bound first, unpacked bound second. The 64 MiB file goes sixteen times over the
    // latter.
    sources.limits["sensevoice"] = {kMiB, 4 * kMiB};
    auto path = download("sensevoice", sources);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().to_string(), "Archive unpacks to more than 4 MiB");
    EXPECT_FALSE(is_installed("sensevoice"));
    std::error_code ec;
    // Whatever was unpacked before the bound was hit has to be gone again.
    for (const auto& e : fs::directory_iterator(models(), ec)) ADD_FAILURE() << "left " << e.path();

    // The same bomb as an engine runtime.
    site.server.on("GET", kSherpaAssetPath,
                   test::Reply::text(
                       200,
                       sherpa_asset_with({ArchiveEntry::file(kSherpaRoot + "/lib/libonnxruntime.so",
                                                             std::string(64 * kMiB, '\0'))}),
                       "application/octet-stream"));
    // Runtimes take their override from the same map as models, under the runtime's id.
    sources.limits["sherpa-onnx"] = {kMiB, 4 * kMiB};
    auto exe = run(download_sidecar_with_progress(events.sink(), "sherpa-onnx", {}, sources));
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().to_string(), "Archive unpacks to more than 4 MiB");
    EXPECT_FALSE(sidecar_is_installed("sherpa-onnx"));
    expect_no_leftovers();
}

TEST_F(EngineInstall, AFileThatIsNoModelOfItsEngineIsNotInstalled) {
    // A 32-byte text file posing as the whisper model.
    site.server.on("GET", kWhisperModelPath,
                   test::Reply::text(200, "this is not a model, just text\n"));
    // The reply is a complete 200 and well within the bounds, so the content of the file is what
    // gets it refused.
    auto whisper = download("whisper_base", site.sources());
    ASSERT_FALSE(whisper);
    EXPECT_EQ(whisper.error().to_string(),
              "The download of whisper_base is not a whisper.cpp model");
    EXPECT_FALSE(is_installed("whisper_base"));
    // The file must not have reached its final name, since a later call would then take the model
    // as present.
    EXPECT_FALSE(fs::exists(models() / "ggml-whisper-base.bin"));

    const std::string root = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17";
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    // Each case breaks one thing. A GGML file is a real model, but one for the other engine. In
    // the transducer case encoder and joiner are good and the decoder is text, so checking the
    // first part would not be enough. The last has a good model but lacks the token list, which is
    // a fault of layout and not of format.
    const Case cases[] = {
        {"text posing as the ONNX model",
         {ArchiveEntry::dir(root), ArchiveEntry::file(root + "/tokens.txt", "<s> 0\n"),
          ArchiveEntry::file(root + "/model.int8.onnx", "not a model\n")},
         "model.int8.onnx is not an ONNX model"},
        {"a GGML file where an ONNX model belongs",
         {ArchiveEntry::dir(root), ArchiveEntry::file(root + "/tokens.txt", "<s> 0\n"),
          ArchiveEntry::file(root + "/model.int8.onnx", test::whisper_model_asset())},
         "model.int8.onnx is not an ONNX model"},
        {"one good transducer part, one text",
         {ArchiveEntry::dir(root), ArchiveEntry::file(root + "/tokens.txt", "<s> 0\n"),
          ArchiveEntry::file(root + "/encoder.int8.onnx", test::onnx_model_file("e")),
          ArchiveEntry::file(root + "/decoder.int8.onnx", "text"),
          ArchiveEntry::file(root + "/joiner.int8.onnx", test::onnx_model_file("j"))},
         "decoder.int8.onnx is not an ONNX model"},
        {"no tokens",
         {ArchiveEntry::dir(root),
          ArchiveEntry::file(root + "/model.int8.onnx", test::onnx_model_file("m"))},
         "Could not find tokens.txt in model directory or its subdir"},
    };
    for (const auto& c : cases) {
        site.server.on("GET", kSenseVoicePath,
                       test::Reply::text(200, test::make_archive(ArchiveFormat::TarBz2, c.entries),
                                         "application/octet-stream"));
        auto path = download("sensevoice", site.sources());
        ASSERT_FALSE(path) << c.what;
        EXPECT_EQ(path.error().to_string(), c.error) << c.what;
        EXPECT_FALSE(is_installed("sensevoice")) << c.what;
        std::error_code ec;
        // The archive has been transferred and unpacked by the time its files are examined, so the
        // refusal has to clear away the files, the archive and the temporary folder.
        for (const auto& e : fs::directory_iterator(models(), ec))
            ADD_FAILURE() << c.what << " left " << e.path();
    }
}

TEST_F(EngineInstall, ARuntimeWhoseServerIsNoProgramForThisMachineIsNotInstalled) {
    site.server.on("GET", kSherpaAssetPath, EngineSite::in_pieces(test::sherpa_runtime_asset()));
    // A working installation comes first, so each refused archive below has something it could
    // wrongly replace.
    ASSERT_TRUE(install("sherpa-onnx"));

    // The right name in the right place, so the layout passes and the program file itself is what
    // gets judged.
    const std::string server = kSherpaRoot + "/bin/sherpa-onnx-offline-websocket-server";
    struct Case {
        const char* what;
        std::string program;
    };
    const Case cases[] = {
        {"shell script", "#!/bin/sh\nexec nc -l 10080\n"},
        {"text", "hello"},
        {"another processor's ELF", test::foreign_elf_program()},
        {"32-bit ELF",
         [] {
             // The first 64 bytes are a full 64-bit ELF header, and byte 4 is its class, where 1
             // means 32-bit. The rest stays as it is in a program for this machine, so the class
             // alone makes the difference.
             std::string elf = test::read_file(test::stand_in_engine_path()).substr(0, 64);
             elf[4] = 1;
             return elf;
         }()},
    };
    for (const auto& c : cases) {
        site.server.on(
            "GET", kSherpaAssetPath,
            test::Reply::text(
                200,
                test::make_archive(ArchiveFormat::TarBz2, {ArchiveEntry::dir(kSherpaRoot),
                                                           ArchiveEntry::file(server, c.program)}),
                "application/octet-stream"));
        auto exe = install("sherpa-onnx");
        ASSERT_FALSE(exe) << c.what;
        // One message serves all four cases and names the architecture of this build, not the kind
        // of file that was found.
        EXPECT_EQ(exe.error().to_string(),
                  std::string("sherpa-onnx-offline-websocket-server is not a Linux program for ") +
                      std::string(build_arch()))
            << c.what;
        // The new program must be judged before the old directory is replaced. Doing it afterwards
        // would leave the user without a working runtime.
        EXPECT_EQ(test::read_file(*sidecar_binary_path("sherpa-onnx")),
                  test::read_file(test::stand_in_engine_path()))
            << c.what << ": the earlier runtime is untouched";
        expect_no_leftovers();
    }

    // whisper.cpp's server, where nothing was installed before.
    site.server.on(
        "GET", kWhisperAssetPath,
        test::Reply::text(
            200,
            test::make_archive(ArchiveFormat::TarGz,
                               {ArchiveEntry::dir("whisper-bin-ubuntu-x64"),
                                ArchiveEntry::file("whisper-bin-ubuntu-x64/whisper-server",
                                                   test::foreign_elf_program())}),
            "application/octet-stream"));
    // The whisper.cpp runtime comes as gzip instead of bzip2, and the program check must apply on
    // that path too.
    auto whisper = install("whisper-cpp");
    ASSERT_FALSE(whisper);
    // With no earlier installation to fall back on, the runtime must count as absent after the
    // refusal.
    EXPECT_FALSE(sidecar_is_installed("whisper-cpp"));
    expect_no_leftovers();
}

}  // namespace
}  // namespace orvel::stt::testing
