// Self-update against a loopback release server: the About page's check and
// its record in the settings, the schedule's and the tray's notifications,
// and installing a signed package as an AppImage or a Debian package, where
// a bad signature, a cut-off download or a dead server leave the installed
// program as it was.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "app/program_state.hpp"
#include "commands/command_rows.hpp"
#include "commands/settings_services.hpp"
#include "commands/updates.hpp"
#include "commands_fixture.hpp"
#include "logger/app_log.hpp"
#include "peers/env_vars.hpp"
#include "peers/http_server.hpp"
#include "peers/peer_process.hpp"
#include "peers/release_signing.hpp"
#include "runtime/process.hpp"
#include "update/updater.hpp"

namespace orvel::test {
namespace {

namespace fs = std::filesystem;

// Stands in for the desktop's notifications. The lock lets a check running on a runtime thread add
// a note while the test thread collects them.
class RecordedNotes : public app_state::NotificationSink {
public:
    // Reports success each time, so a failing check in these tests never stems from the
    // notification.
    Result<void> show(const std::string& body) override {
        std::lock_guard lock(mutex);
        bodies.push_back(body);
        return {};
    }
    // Empties the list as it returns it, so each expectation sees just the notes shown since the
    // last call. The announce-once test depends on this.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        auto out = bodies;
        bodies.clear();
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> bodies;
};

class UpdatesCmdsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // Without APPIMAGE the updater looks for the `linux-x86_64-deb` entry; `AppImageUpdate`
        // sets the variable again to get the other target.
        vars.set("APPIMAGE", std::nullopt);
        // Debian downloads go to a folder under TMPDIR, so keeping it inside `tmp` lets the tests
        // list exactly what an update leaves behind.
        vars.set("TMPDIR", tmp.path().string());
        // Both the address and the public key come from this test's own server and key pair, so
        // only what `key` signs verifies.
        settings_services->release_source =
            update::ReleaseSource{server.base_url(), key.public_key_b64()};
    }

    // The fixture's start with a notification recorder.
    void start_with_notes(const std::function<void(config::AppConfig&)>& edit = {}) {
        // The edited settings are saved before the state is made. The state is not handed this
        // manager, so storage is the way they reach it.
        auto manager = config::ConfigManager::load();
        ASSERT_TRUE(manager) << manager.error().message();
        auto settings = manager->snapshot();
        if (edit) edit(settings);
        ASSERT_TRUE(manager->save(std::move(settings)));
        app_state::AppStateParts parts;
        parts.migrate_legacy_history = false;
        parts.notifications = notes;
        parts.settings = settings_services;
        auto created = app::make_app_state(&app, std::move(parts));
        ASSERT_TRUE(created) << created.error().message();
        // The fixture and the application both hold the state, so a test that starts a second time
        // has to let go of both.
        state = *created;
        app.set_state(state);
    }

    // The same answer on both channels (a pre-release build starts on beta).
    void manifest_reply(const Reply& reply) {
        // Tests that don't choose a channel therefore work the same in either kind of build; the
        // About page test tells the channels apart by the requested path.
        server.on("GET", "/app-releases/stable/latest.json", reply);
        server.on("GET", "/app-releases/beta/latest.json", reply);
    }

    // The manifest lists a single platform, so offering the other target than the running one
    // gives a manifest without a usable entry. The `notes` parameter hides the recorder member of
    // that name.
    void offer(const std::string& version, const std::string& target, const std::string& url,
               const std::string& signature, const std::string& notes = "Faster start.") {
        json m = {{"version", version},
                  {"notes", notes},
                  {"pub_date", "2025-01-01T00:00:00Z"},
                  {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
        manifest_reply(Reply::json(200, m));
    }

    // Each payload is an array of bytes received, total bytes and percentage, in the order the
    // events were sent.
    std::vector<json> progress() {
        std::vector<json> out;
        for (const auto& e : app.events("update-download-progress")) out.push_back(e.payload);
        return out;
    }

    EnvVars vars;
    TempDir tmp{"orvel-update"};
    HttpServer server;
    ReleaseKey key;
    std::shared_ptr<RecordedNotes> notes = std::make_shared<RecordedNotes>();
    // 200,011 bytes with a distinct ending, so a file that lost its tail cannot compare equal.
    const std::string package = std::string(200'000, 'P') + "new program";
};

TEST_F(UpdatesCmdsTest, AboutPageCheckRecordsWhatTheChannelOffers) {
    // The channel is set explicitly, so the request path checked below shows that the setting
    // decides which manifest is fetched.
    start([](config::AppConfig& c) { c.update_channel = config::UpdateChannel::beta; });
    // A check reads the manifest and downloads no package, so a signature not made by `key` does
    // no harm here. The spaces around the notes must be gone from the answer.
    offer("1.5.0", "linux-x86_64-deb", server.url("/pkg"), "c2ln", "  One sentence of notes.  ");
    auto found = call("check_for_updates");
    ASSERT_TRUE(found.ok) << found.text;
    EXPECT_EQ(found.text,
              R"({"version":"1.5.0","notes":"One sentence of notes.","store_managed":false})");
    EXPECT_EQ(stored().pending_update_version, "1.5.0");
    EXPECT_GT(stored().last_update_check_ms, 0u);
    EXPECT_FALSE(app.events("settings_updated").empty());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/app-releases/beta/latest.json");

    // 1.4.0 is not newer than the running program, so the answer is null and the pending version
    // recorded by the first check is cleared.
    offer("1.4.0", "linux-x86_64-deb", server.url("/pkg"), "c2ln", "## [1.4.0]");
    auto none = call("check_for_updates");
    ASSERT_TRUE(none.ok) << none.text;
    EXPECT_EQ(none.text, "null");
    EXPECT_EQ(stored().pending_update_version, std::nullopt);

    // A 204 counts as having nothing to offer and not as a failed check.
    manifest_reply(Reply::text(204, ""));
    EXPECT_EQ(call("check_for_updates").text, "null");
}

TEST_F(UpdatesCmdsTest, FailedChecksAreErrorsAndChangeNoSettings) {
    start();
    manifest_reply(Reply::text(500, "down"));
    auto status = call("check_for_updates");
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.text.find("500"), std::string::npos) << status.text;

    manifest_reply(Reply::text(200, "not json"));
    EXPECT_FALSE(call("check_for_updates").ok);
    // APPIMAGE is unset, so a manifest with only an AppImage entry has nothing for this
    // installation. The error has to name the target that was looked for.
    offer("1.5.0", "linux-x86_64-appimage", server.url("/pkg"), "c2ln");
    auto no_entry = call("check_for_updates");
    EXPECT_FALSE(no_entry.ok);
    EXPECT_NE(no_entry.text.find("linux-x86_64-deb"), std::string::npos) << no_entry.text;

    // The source is swapped after the start and the next check already uses it, so it is read anew
    // for each check.
    settings_services->release_source = update::ReleaseSource{
        "http://127.0.0.1:" + std::to_string(unused_loopback_port()), key.public_key_b64()};
    auto dead = call("check_for_updates");
    EXPECT_FALSE(dead.ok);
    EXPECT_FALSE(dead.text.empty());

    // Plain HTTP is accepted for the loopback server of the other tests but refused for another
    // host, with a message about the scheme instead of a connection error.
    settings_services->release_source =
        update::ReleaseSource{"http://releases.invalid", key.public_key_b64()};
    auto plain = call("check_for_updates");
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.text, "updates are only fetched over HTTPS");
    // Checked once at the end for all five failures: had one of them recorded a check, the time
    // would no longer be 0.
    EXPECT_EQ(stored().last_update_check_ms, 0u);
}

TEST_F(UpdatesCmdsTest, ScheduleAnnouncesAVersionOnceTheTrayEveryTime) {
    start_with_notes();
    offer("1.5.0", "linux-x86_64-deb", server.url("/pkg"), "c2ln");
    const std::string announced =
        "Update 1.5.0 available. Open Settings → About to download and install.";
    // The first scheduled check announces 1.5.0, the second finds the same version and stays
    // silent, and the check the user starts announces it again.
    ASSERT_TRUE(runtime::block_on(commands::run_update_check(app)));
    EXPECT_EQ(notes->taken(), std::vector<std::string>{announced});
    ASSERT_TRUE(runtime::block_on(commands::run_update_check(app)));
    EXPECT_TRUE(notes->taken().empty());
    ASSERT_TRUE(runtime::block_on(commands::run_update_check_user_initiated(app)));
    EXPECT_EQ(notes->taken(), std::vector<std::string>{announced});

    offer("1.4.0", "linux-x86_64-deb", server.url("/pkg"), "c2ln");
    ASSERT_TRUE(runtime::block_on(commands::run_update_check_user_initiated(app)));
    EXPECT_EQ(notes->taken(), std::vector<std::string>{"Orvel is up to date."});

    // A scheduled check that fails returns an error and also tells the user, unlike one that finds
    // a version already announced.
    manifest_reply(Reply::text(503, ""));
    EXPECT_FALSE(runtime::block_on(commands::run_update_check(app)));
    EXPECT_EQ(notes->taken(), std::vector<std::string>{"Could not check for updates."});
}

TEST_F(UpdatesCmdsTest, AHugeManifestIsRefusedAndItsNotesNeverReachThePage) {
    start();
    // 200 MB of release notes in an otherwise valid manifest.
    const std::string head =
        json{{"version", "1.5.0"},
             {"platforms",
              {{"linux-x86_64-deb", {{"url", server.url("/pkg")}, {"signature", "c2ln"}}}}}}
            .dump();
    // Cuts the closing brace off the valid manifest and opens a notes string. The repeated pieces
    // fill it and the reply's tail closes it: 64 KiB times 3200 is 200 MiB of text.
    const std::string opening = head.substr(0, head.size() - 1) + R"(,"notes":")";
    // One round states the length up front, the other ends the body by closing the connection. The
    // bound must hold in both, so it cannot rest on the Content-Length header alone.
    for (bool announced : {true, false}) {
        manifest_reply(Reply::repeated(opening, std::string(64 * 1024, 'n'), 3200, R"("})",
                                       /*until_close=*/!announced));
        auto r = call("check_for_updates");
        // Prints the size and not the text, which could be the whole 200 MiB if the bound failed.
        ASSERT_FALSE(r.ok) << "announced " << announced << ": " << r.text.size() << " bytes";
        EXPECT_EQ(r.text, "The release manifest is too large: over 1 MiB") << announced;
    }
    EXPECT_EQ(stored().last_update_check_ms, 0u);
    EXPECT_EQ(stored().pending_update_version, std::nullopt);
    EXPECT_TRUE(app.events("settings_updated").empty());
}

TEST_F(UpdatesCmdsTest, APackagePastItsBoundIsRefusedAndLeavesNoFile) {
    start();
    const std::string piece(64 * 1024, 'p');
    // The signature covers one piece and not the 64 MiB body. The error expected below is about
    // the size, so the bound must stop the download before the signature is judged.
    const update::FoundUpdate found{"1.5.0", std::nullopt, std::nullopt, server.url("/pkg"),
                                    key.sign_b64(piece)};
    for (bool announced : {true, false}) {
        // 64 MiB, without a length the body ends only when the server hangs up.
        server.on("GET", "/pkg", Reply::repeated({}, piece, 1024, {}, !announced));
        std::uint64_t received = 0;
        const fs::path file = tmp.path() / "package";
        // The last argument is the bound, here 1 MiB or 16 of the server's 1024 pieces. The
        // callback adds up the bytes reported as progress.
        auto got = update::download_verified(
            found, key.public_key_b64(), file,
            [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; },
            1ull << 20);
        ASSERT_FALSE(got) << announced;
        EXPECT_EQ(got.error().to_string(), "download failed: the package is larger than 1 MiB")
            << announced;
        // Progress may reach the bound but not pass it: the data that would cross it must not be
        // reported as received.
        EXPECT_LE(received, 1ull << 20) << announced;
        EXPECT_FALSE(fs::exists(file)) << announced;
    }
}

// Update checks that find the settings lock held (a slow save) wait for it
// without holding an io thread: two of them leave the run time free.
TEST_F(UpdatesCmdsTest, ChecksWaitingForTheSettingsLockLeaveTheRunTimeFree) {
    start();
    manifest_reply(Reply::text(204, ""));
    // Taken by the test itself to play the slow save; it stays held until `held.reset()` below.
    auto held = state->config->try_lock();
    ASSERT_TRUE(held);
    // `send` returns without waiting for the answer, so both checks can be under way at once, one
    // for each io thread.
    auto first = send("check_for_updates");
    auto second = send("check_for_updates");

    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    // The lambda captures nothing and takes the promise as a parameter. A coroutine copies its
    // parameters into its frame, whereas captures would live in the temporary lambda object, which
    // is gone once this statement ends.
    runtime::spawn([](std::shared_ptr<std::promise<void>> p) -> runtime::Task<void> {
        p->set_value();
        co_return;
    }(ran));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Both io threads wait for themselves: nothing can end this process
        // normally any more.
        std::fprintf(stderr, "FAILED: the io threads are blocked behind the settings lock\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // The lock must be released before the waits, because neither check can finish while it is
    // held.
    held.reset();
    EXPECT_EQ(wait(first).text, "null");
    EXPECT_EQ(wait(second).text, "null");
}

TEST_F(UpdatesCmdsTest, StartUpClearsAPendingVersionThatIsNoLongerNewer) {
    // 1.5.0 is still newer than the running 1.4.0, so it stays pending. The spaces are trimmed
    // from the stored text while the leading "v" is kept.
    start([](config::AppConfig& c) { c.pending_update_version = " v1.5.0 "; });
    runtime::block_on(commands::clear_stale_pending_update(app));
    EXPECT_EQ(stored().pending_update_version, "v1.5.0");
    // The first state is let go in both places before a new one is made from the changed settings.
    state.reset();
    app.set_state(nullptr);
    // A pending version equal to the running one has been installed already, so it counts as
    // stale.
    start([](config::AppConfig& c) { c.pending_update_version = "1.4.0"; });
    runtime::block_on(commands::clear_stale_pending_update(app));
    EXPECT_EQ(stored().pending_update_version, std::nullopt);
}

// Runs the updates as an AppImage installation: the program to replace is a small file in `tmp`,
// and unfinished downloads are looked for beside it.
class AppImageUpdate : public UpdatesCmdsTest {
protected:
    void SetUp() override {
        // Must come first, since the base class clears APPIMAGE and would undo the value set
        // below.
        UpdatesCmdsTest::SetUp();
        image = tmp.path() / "Orvel.AppImage";
        { std::ofstream(image) << "old program"; }
        // The mode is set explicitly so that the tests can see whether the replacement is still
        // executable for everyone.
        fs::permissions(image, fs::perms(0755));
        vars.set("APPIMAGE", image.string());
        start();
    }
    fs::path image;
};

TEST_F(AppImageUpdate, AVerifiedPackageReplacesTheAppImageWithProgress) {
    server.on("GET", "/pkg", Reply::text(200, package, "application/octet-stream"));
    offer("1.5.0", "linux-x86_64-appimage", server.url("/pkg"), key.sign_b64(package));
    auto done = call("download_and_install_update", {{"restart", false}});
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(done.text, "null");
    EXPECT_EQ(read_file(image), package);
    struct stat st {};
    // Replacing the file must carry the 0755 over; an AppImage without its execute bits could not
    // be started again.
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    auto p = progress();
    ASSERT_FALSE(p.empty());
    // The last event reports the complete package: 200,011 of 200,011 bytes and 100 percent.
    EXPECT_EQ(p.back(), json::array({package.size(), package.size(), 100.0}));
    // Received bytes must strictly grow, so an event that repeats a count fails the test as well.
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i][0], p[i - 1][0]);
    // Installing leaves the pending version for the next start to clear.
    EXPECT_EQ(stored().pending_update_version, std::nullopt);
}

// Peak resident memory since the last reset_peak_memory(), in bytes.
std::uint64_t peak_memory() {
    // The kernel gives the value in kB after the label: `stoull` skips the blanks and stops at the
    // unit, so "VmHWM: 51200 kB" becomes 52,428,800 bytes. Zero means that the line was not found.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
// Current resident memory, read the same way; it is the base from which the large package test
// measures growth.
std::uint64_t resident_memory() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
void reset_peak_memory() {
    // Writing 5 makes the kernel set the peak back to the present resident size. The temporary
    // stream closes at the end of the statement, so the write has happened before the function
    // returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Returns the 64 raw digest bytes, not hex, so the result can be compared with the digest that was
// signed. The file is read a MiB at a time.
std::string blake2b512_of_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
    std::vector<char> buffer(1 << 20);
    // The last, shorter block makes `read` fail but leaves `gcount` above zero, so it is still
    // hashed; the following read yields nothing and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char out[64];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(out), len);
}

TEST_F(AppImageUpdate, ALargePackageStreamsToDiskWithoutFillingTheMemory) {
    // 192 MiB: a MiB of varied bytes, repeated.
    constexpr std::uint64_t kMiB = 1ull << 20;
    constexpr std::uint64_t kPieces = 192;
    std::string piece(kMiB, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>((i * 2654435761u) >> 13);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
    // Feeds the same piece 192 times, which gives the digest of the whole package without ever
    // holding 192 MiB in memory.
    for (std::uint64_t i = 0; i < kPieces; ++i) EVP_DigestUpdate(ctx, piece.data(), piece.size());
    unsigned char digest[64];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    const std::string expected(reinterpret_cast<char*>(digest), len);

    server.on("GET", "/pkg", Reply::repeated({}, piece, kPieces));
    // Signs the digest computed above, so the test needs no complete copy of the package, which
    // would spoil the measurement.
    offer("1.5.0", "linux-x86_64-appimage", server.url("/pkg"), key.sign_digest_b64(expected));
    // The order counts: take the base, reset the peak, install, then read the peak at once, before
    // the checks below use memory of their own.
    const std::uint64_t before = resident_memory();
    reset_peak_memory();
    auto done = call("download_and_install_update", {{"restart", false}});
    const std::uint64_t peak = peak_memory();
    ASSERT_TRUE(done.ok) << done.text;
    // `min` keeps the unsigned difference from wrapping when the peak lies below the base. With a
    // base of 100 MiB and a peak of 130 MiB the growth is 30. The limit of 64 MiB is a third of
    // the package, so holding it whole in memory would fail.
    EXPECT_LT(peak - std::min(peak, before), 64 * kMiB)
        << "the peak grew by " << (peak - std::min(peak, before)) / kMiB << " MiB";
    EXPECT_EQ(fs::file_size(image), kPieces * kMiB);
    EXPECT_EQ(blake2b512_of_file(image), expected);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::vector<std::string> left;
    // The image must be the only entry left, so the download's temporary folder is gone as well.
    for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Orvel.AppImage"});
}

// Installing with "restart" ends the program the way its own end does: the
// update's last log line reaches the logs table, and only then the new
// AppImage starts and this process exits with status 0. The program runs as
// a process of its own (the disabled child test below).
TEST_F(AppImageUpdate, RestartWritesTheLastLinesOutBeforeTheNewVersionStarts) {
    // `SetUp` has already started the application; it is started again so that the saved settings,
    // which the child process reads, have logging turned on.
    state.reset();
    app.set_state(nullptr);
    start([](config::AppConfig& c) { c.logging.enabled = true; });
    const fs::path marker = tmp.path() / "new-version-started";
    // The package is a shell script that creates the marker file, so the marker proves that the
    // new file was really executed.
    const std::string script = "#!/bin/sh\necho started > '" + marker.string() + "'\n";
    server.on("GET", "/pkg", Reply::text(200, script, "application/octet-stream"));
    offer("1.5.0", "linux-x86_64-appimage", server.url("/pkg"), key.sign_b64(script));

    runtime::ProcessSpec spec;
    // Starts this same test binary with a filter for the child test alone. A DISABLED test is
    // skipped even when the filter names it, hence the second flag.
    spec.argv = {fs::read_symlink("/proc/self/exe").string(),
                 "--gtest_filter=UpdateRelaunchChild.DISABLED_InstallsAndRestarts",
                 "--gtest_also_run_disabled_tests"};
    // The child makes its own services, so the server's address and the public key are handed over
    // through the environment.
    spec.env = {{"ORVEL_TEST_RELEASE_BASE", server.base_url()},
                {"ORVEL_TEST_RELEASE_KEY", key.public_key_b64()}};
    // Longer than the child's own wait of 90 seconds, so a child that never relaunches can still
    // report why before it is stopped.
    spec.timeout = std::chrono::seconds(120);
    auto ran = runtime::run_process(spec);
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->status.code, 0) << ran->stdout_text << ran->stderr_text;
    // The new version is a process of its own and may write the marker only after the child has
    // exited, so the file is waited for.
    EXPECT_TRUE(wait_until([&] { return fs::exists(marker); }, std::chrono::seconds(30)));
    EXPECT_EQ(read_file(image), script);
    auto conn = raw_connection(data.data_db());
    // Exactly one row: the line must have reached the database before the process ended, and must
    // not be there twice.
    EXPECT_EQ(count_sql(conn,
                        "SELECT COUNT(*) FROM logs WHERE message LIKE "
                        "'%Update 1.5.0 installed; starting the new version%'"),
              1)
        << ran->stderr_text;
}

// The program side of the test above: never run on its own.
TEST(UpdateRelaunchChild, DISABLED_InstallsAndRestarts) {
    const char* base = std::getenv("ORVEL_TEST_RELEASE_BASE");
    const char* key = std::getenv("ORVEL_TEST_RELEASE_KEY");
    // If disabled tests are run by hand, the variables are missing and the test skips itself.
    if (!base || !key) GTEST_SKIP() << "started only by the relaunch test";
    // Logging begins with default settings because the stored ones are known only once the state
    // exists; `reconfigure` below then applies them.
    app_log::init(config::LoggingConfig{});
    RecordingApp app;
    app_state::AppStateParts parts;
    parts.migrate_legacy_history = false;
    auto created = app::make_app_state(&app, std::move(parts));
    ASSERT_TRUE(created) << created.error().message();
    app.set_state(*created);
    app_log::reconfigure((*created)->config_snapshot().logging);
    (*created)->settings_services->release_source = update::ReleaseSource{base, key};

    // Shared between this function and the responder's callback, so the promise lives as long as
    // either of them needs it.
    auto answered = std::make_shared<std::promise<ipc::Answer>>();
    auto answer = answered->get_future();
    ipc::Responder responder("download_and_install_update",
                             [answered](ipc::Answer a) { answered->set_value(std::move(a)); });
    auto payload = ipc::Payload::parse(R"({"restart":true})");
    ASSERT_TRUE(payload);
    ipc::IpcCall c{"download_and_install_update", std::move(*payload), "main", &app,
                   std::move(responder)};
    ASSERT_TRUE(commands::dispatch_command(c));
    // The relaunch ends this process; an answer means it did not.
    if (answer.wait_for(std::chrono::seconds(90)) == std::future_status::ready) {
        auto a = answer.get();
        ADD_FAILURE() << "answered instead of relaunching: " << (a ? "null" : a.error());
    }
    std::fflush(nullptr);
    // Getting here means that no relaunch took place. Status 3 makes the parent's check for 0
    // fail, and `_Exit` writes out no buffers, which is why they are flushed just before.
    std::_Exit(3);
}

TEST_F(AppImageUpdate, NothingIsReplacedUnlessTheWholeSignedPackageArrived) {
    struct Case {
        const char* name;
        Reply reply;
        std::string signature;
        // A part of the error that shows which step refused the package: the signature check, the
        // transfer or the HTTP status.
        const char* error_part;
    };
    // Promises 200,011 bytes but sends 1000, so the transfer ends short of its announced length.
    Reply cut = Reply::text(200, package.substr(0, 1000), "application/octet-stream");
    cut.content_length = package.size();
    const std::vector<Case> cases = {
        {"wrong signature", Reply::text(200, package), key.sign_b64("another package"),
         "signature"},
        {"another key", Reply::text(200, package), ReleaseKey().sign_b64(package), "signature"},
        {"truncated download", cut, key.sign_b64(package), "download"},
        {"dropped connection", Reply::dropped(), key.sign_b64(package), "download"},
        {"server error", Reply::text(404, "gone"), key.sign_b64(package), "404"},
    };
    for (const auto& c : cases) {
        // The manifest is valid and offers 1.5.0 in each case, so the failure must come from the
        // package reply or its signature.
        server.on("GET", "/pkg", c.reply);
        offer("1.5.0", "linux-x86_64-appimage", server.url("/pkg"), c.signature);
        auto r = call("download_and_install_update", {{"restart", false}});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.text.find(c.error_part), std::string::npos) << c.name << ": " << r.text;
        EXPECT_EQ(read_file(image), "old program") << c.name;
        std::vector<std::string> left;
        // Besides the old program being intact, no partial download may remain next to it.
        for (const auto& e : fs::directory_iterator(tmp.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"Orvel.AppImage"}) << c.name;
    }

    // Here the manifest server answers and only the package's address is dead, so the failure
    // falls in the download itself.
    offer("1.5.0", "linux-x86_64-appimage",
          "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/pkg",
          key.sign_b64(package));
    auto dead = call("download_and_install_update", {{"restart", false}});
    EXPECT_FALSE(dead.ok);
    EXPECT_EQ(read_file(image), "old program");

    offer("1.4.0", "linux-x86_64-appimage", server.url("/pkg"), key.sign_b64(package));
    // Drops the progress events of the earlier cases, so the check for none below concerns this
    // call alone.
    app.clear();
    auto none = call("download_and_install_update", {{"restart", false}});
    EXPECT_FALSE(none.ok);
    // Asking to install when nothing newer is offered is an error, whereas `check_for_updates`
    // answers null in that situation.
    EXPECT_EQ(none.text, "No update available.");
    EXPECT_TRUE(progress().empty());

    // `restart` has no default: leaving it out is refused with an error that names the argument.
    auto no_arg = call("download_and_install_update");
    EXPECT_FALSE(no_arg.ok);
    EXPECT_NE(no_arg.text.find("restart"), std::string::npos) << no_arg.text;
}

// What a download cut short by a quit, a crash or a logout leaves: its
// private folder with the partial package (up to 1 GiB) under a random name.
fs::path plant_unfinished(const fs::path& parent, const std::string& name) {
    // Mode 0700 and a file called `partial` imitate a real leftover, so a folder that stays was
    // spared for its owner, its name or being a link, and not for its contents.
    const fs::path dir = parent / name;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    { std::ofstream(dir / "partial") << std::string(100'000, 'p'); }
    return dir;
}

// The next update clears them, and only them: a link under such a name, a
// folder of another user and names of another shape stay.
TEST_F(AppImageUpdate, TheNextUpdateClearsWhatAnUnfinishedOneLeft) {
    // The names that count are a dot, the image's file name, `.update-` and six characters.
    // "Ab3xQ9" fits; "longer1" below has seven and is therefore another shape.
    const fs::path stale = plant_unfinished(tmp.path(), ".Orvel.AppImage.update-Ab3xQ9");
    const fs::path foreign = plant_unfinished(tmp.path(), ".Orvel.AppImage.update-Zz0000");
    // Giving a folder to another user needs privileges, so this test has to run as root; otherwise
    // it stops here.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const fs::path elsewhere = plant_unfinished(tmp.path(), "kept-elsewhere");
    // The link has a matching name and leads to a real folder. Following it while clearing would
    // delete `kept-elsewhere/partial`, which is checked below.
    fs::create_directory_symlink(elsewhere, tmp.path() / ".Orvel.AppImage.update-Lnk123");
    const fs::path other_shape = plant_unfinished(tmp.path(), ".Orvel.AppImage.update-longer1");
    server.on("GET", "/pkg", Reply::text(200, package, "application/octet-stream"));
    offer("1.5.0", "linux-x86_64-appimage", server.url("/pkg"), key.sign_b64(package));
    auto done = call("download_and_install_update", {{"restart", false}});
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(read_file(image), package);
    EXPECT_FALSE(fs::exists(stale)) << "the unfinished package is still there";
    EXPECT_TRUE(fs::exists(foreign / "partial"));
    EXPECT_TRUE(fs::exists(elsewhere / "partial"));
    EXPECT_TRUE(fs::is_symlink(tmp.path() / ".Orvel.AppImage.update-Lnk123"));
    EXPECT_TRUE(fs::exists(other_shape / "partial"));
}

// Runs the updates as a Debian installation: APPIMAGE stays unset and a script placed first in
// PATH takes the place of `pkexec`.
class DebianUpdate : public UpdatesCmdsTest {
protected:
    void SetUp() override {
        UpdatesCmdsTest::SetUp();
        bin = tmp.path() / "bin";
        fs::create_directories(bin);
        record = tmp.path() / "pkexec-args";
        vars.set("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
        start();
    }
    // A stand-in for Polkit's pkexec: records its arguments and the package
    // it was handed, then exits with `code` (126: authorisation dismissed).
    // The package's and its folder's modes go to <record>.modes.
    void stand_in_pkexec(int code) {
        const fs::path script = bin / "pkexec";
        // The empty `for` loop leaves the last argument, the package's path, in `last`. The
        // package is copied and its modes are noted while the script runs, because the updater
        // removes it afterwards.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string()
                              << "'\nfor last; do :; done\ncat \"$last\" > '" << record.string()
                              << ".pkg'\nstat -c %a \"$last\" \"$(dirname \"$last\")\" > '"
                              << record.string() << ".modes'\nexit " << code << "\n";
        fs::permissions(script, fs::perms(0755));
    }
    std::vector<std::string> recorded_args() {
        std::ifstream in(record);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    fs::path bin, record;
};

TEST_F(DebianUpdate, TheVerifiedPackageGoesToThePackageToolAndIsRemovedAfterwards) {
    server.on("GET", "/pkg", Reply::text(200, package, "application/octet-stream"));
    offer("1.5.0", "linux-x86_64-deb", server.url("/pkg"), key.sign_b64(package));
    stand_in_pkexec(0);
    auto done = call("download_and_install_update", {{"restart", false}});
    ASSERT_TRUE(done.ok) << done.text;
    auto args = recorded_args();
    ASSERT_FALSE(args.empty());
    const fs::path deb = args.back();
    EXPECT_EQ(deb.filename(), "orvel-1.5.0-update.deb");
    // The package lies in a folder of its own directly under TMPDIR, which the fixture points at
    // `tmp`.
    EXPECT_EQ(deb.parent_path().parent_path(), tmp.path());
    EXPECT_FALSE(fs::exists(deb));
    EXPECT_FALSE(fs::exists(deb.parent_path()));
    EXPECT_EQ(read_file(record.string() + ".pkg"), package);
    // `stat` prints the package first and its folder second.
    EXPECT_EQ(read_file(record.string() + ".modes"), "600\n700\n")
        << "the package and its folder are the user's alone";
    // Which tool is expected depends on the machine running the test: `apt-get` where it is
    // installed, otherwise `dpkg`.
    if (fs::exists("/usr/bin/apt-get"))
        EXPECT_EQ(args, (std::vector<std::string>{"apt-get", "install", "-y", "--allow-downgrades",
                                                  deb.string()}));
    else
        EXPECT_EQ(args, (std::vector<std::string>{"dpkg", "-i", deb.string()}));

    // Writes the script anew with another exit status. Its redirections overwrite the record, so
    // the last check sees the second run's package, which must be removed after a refusal too.
    stand_in_pkexec(126);
    auto refused = call("download_and_install_update", {{"restart", false}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Package update cancelled or failed with exit code Some(126)");
    EXPECT_FALSE(fs::exists(recorded_args().back()));
}

TEST_F(DebianUpdate, TheNextUpdateClearsWhatAnUnfinishedOneLeft) {
    // For Debian packages the leftover sits under TMPDIR and is called `orvel-update-` plus six
    // characters.
    const fs::path stale = plant_unfinished(tmp.path(), "orvel-update-Qw7Er2");
    server.on("GET", "/pkg", Reply::text(200, package, "application/octet-stream"));
    offer("1.5.0", "linux-x86_64-deb", server.url("/pkg"), key.sign_b64(package));
    stand_in_pkexec(0);
    auto done = call("download_and_install_update", {{"restart", false}});
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_FALSE(fs::exists(stale)) << "the unfinished package is still there";
    // Nothing of this run stays either.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().filename().string().starts_with("orvel-update-"))
            left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(DebianUpdate, ABadSignatureNeverReachesThePackageTool) {
    server.on("GET", "/pkg", Reply::text(200, package, "application/octet-stream"));
    // A genuine signature by the right key, but over one byte more than is served, so it doesn't
    // match the package.
    offer("1.5.0", "linux-x86_64-deb", server.url("/pkg"), key.sign_b64(package + "x"));
    stand_in_pkexec(0);
    auto r = call("download_and_install_update", {{"restart", false}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with("Failed to download update: ")) << r.text;
    EXPECT_FALSE(fs::exists(record));
    // The one entry is `bin`; the rejected package and its folder are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST_F(DebianUpdate, AMissingPolkitIsAClearError) {
    server.on("GET", "/pkg", Reply::text(200, package, "application/octet-stream"));
    offer("1.5.0", "linux-x86_64-deb", server.url("/pkg"), key.sign_b64(package));
    // `stand_in_pkexec` was not called, so `bin` is empty. The package verifies, which takes the
    // update as far as the launch that then fails.
    vars.set("PATH", bin.string());  // no pkexec anywhere
    auto r = call("download_and_install_update", {{"restart", false}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with("Could not launch Polkit privilege elevation: ")) << r.text;
    // Again only `bin` remains, so a failed launch also cleans up the verified package.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orvel::test
