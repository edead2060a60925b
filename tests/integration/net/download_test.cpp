/*
 * Downloads from a local HTTP server into temporary directories and checks the progress reports,
 * the error kinds and what is left on disk. download_to_file writes straight to the path it is
 * given, while download_file works in a ".part" file next to the destination and renames it at the
 * end. download hands the pieces to a callback instead. The server's replies are timed or cut
 * short on purpose, so that a transfer can be caught in the middle.
 */
#include "net/download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "peers/http_server.hpp"
#include "peers/test_env.hpp"

namespace orvel::net {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;
using test::ReplyChunk;

// Collects the progress calls of a download. The function from fn() holds a pointer to the log, so
// the log must outlive the transfer.
struct ProgressLog {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
    ProgressFn fn() {
        return [this](std::uint64_t done, std::optional<std::uint64_t> total) {
            std::lock_guard lock(mutex);
            calls.emplace_back(done, total);
        };
    }
};

TEST(Download, ProgressAfterEveryChunkWithTheAnnouncedTotal) {
    HttpServer server;
    // The pauses keep the pieces from arriving as one, which the exact progress list below depends
    // on: 400, 400 + 400 = 800, 800 + 200 = 1000.
    server.on("GET", "/model.bin",
              Reply::stream({{std::string(400, 'a'), 0ms},
                             {std::string(400, 'b'), 150ms},
                             {std::string(200, 'c'), 150ms}}));
    // Sent chunked, so no length is announced and the total stays nullopt in each progress call.
    server.on("GET", "/chunked.bin",
              Reply::stream({{std::string(300, 'a'), 0ms}, {std::string(300, 'b'), 150ms}}, true));
    test::TempDir dir;

    ProgressLog known;
    auto r = download_to_file(HttpClient(), Request::get(server.url("/model.bin")),
                              dir / "model.bin.part", known.fn());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->bytes, 1000u);
    using Calls = std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>;
    EXPECT_EQ(known.calls, (Calls{{400, 1000}, {800, 1000}, {1000, 1000}}));
    EXPECT_EQ(test::read_file(dir / "model.bin.part"),
              std::string(400, 'a') + std::string(400, 'b') + std::string(200, 'c'));

    ProgressLog unknown;
    r = download_to_file(HttpClient(), Request::get(server.url("/chunked.bin")),
                         dir / "chunked.part", unknown.fn());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(unknown.calls, (Calls{{300, std::nullopt}, {600, std::nullopt}}));
}

TEST(Download, CancelledHalfWayLeavesNoFileBehind) {
    HttpServer server;
    // 40 pieces of 1000 bytes, 100 ms apart: 40000 bytes over about four seconds, which leaves
    // ample time to cancel.
    server.on("GET", "/big.tar.bz2", Reply::slow(std::string(1000, 'z'), 40, 100ms));
    test::TempDir dir;
    const auto dest = dir / "big.tar.bz2";

    runtime::CancellationToken token;
    Request req = Request::get(server.url("/big.tar.bz2"));
    req.cancel = token;
    ProgressLog progress;
    std::atomic<std::uint64_t> seen{0};
    // Cancels only after 3000 bytes have been reported, so the partial file is already in use when
    // the transfer stops.
    std::thread canceller([&] {
        while (seen.load() < 3000) std::this_thread::sleep_for(5ms);
        token.cancel();
    });
    auto r = download_file(HttpClient({.timeout = 60s}), req, dest,
                           [&](std::uint64_t done, std::optional<std::uint64_t> total) {
                               // fn() builds a new function on each call, but they all append to
                               // the same log.
                               progress.fn()(done, total);
                               seen = done;
                           });
    canceller.join();

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(r.error().message, "cancelled");
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_FALSE(std::filesystem::exists(dir / "big.tar.bz2.part"));
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_GE(progress.calls.back().first, 3000u);
    // Staying below the full 40000 shows that the transfer was stopped and did not just finish.
    EXPECT_LT(progress.calls.back().first, 40000u);
    EXPECT_EQ(progress.calls.back().second, 40000u);
    // The client really went away: the server could not finish the body.
    EXPECT_TRUE(server.wait_for_aborted(1, 10s));
}

TEST(Download, RefusedReplyWritesNothing) {
    HttpServer server;
    server.on("GET", "/gone.bin", Reply::text(404, "not here"));
    test::TempDir dir;
    test::write_file(dir / "old.part", "left by an earlier run");

    ProgressLog progress;
    auto r = download_to_file(HttpClient(), Request::get(server.url("/gone.bin")), dir / "old.part",
                              progress.fn());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Status);
    EXPECT_EQ(r.error().status, 404);
    EXPECT_EQ(r.error().message, "HTTP 404 Not Found");
    // The error page's body counts as no progress, since it is not the file that was asked for.
    EXPECT_TRUE(progress.calls.empty());
    // Not touched: clearing an old partial is the caller's clean-up.
    EXPECT_EQ(test::read_file(dir / "old.part"), "left by an earlier run");

    // With no earlier file, none may appear: the destination is not to be created before the
    // status is known to be good.
    auto fresh =
        download_to_file(HttpClient(), Request::get(server.url("/gone.bin")), dir / "new.part");
    ASSERT_FALSE(fresh);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.part"));
}

TEST(Download, BrokenBodyRemovesThePartialFile) {
    HttpServer server;
    Reply cut = Reply::stream({{std::string(500, 'q'), 0ms}});
    // Announces 1000 bytes but sends 500, so the failure comes after the head and after data has
    // been written. Unlike with a refused reply, the file is then this download's own and has to
    // go.
    cut.content_length = 1000;
    server.on("GET", "/cut.bin", cut);
    test::TempDir dir;
    auto r = download_to_file(HttpClient(), Request::get(server.url("/cut.bin")), dir / "cut.part");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Other);
    EXPECT_TRUE(r.error().head_received);
    EXPECT_FALSE(std::filesystem::exists(dir / "cut.part"));
}

TEST(Download, OverwritesAnOldPartialAndRenamesOnlyWhenComplete) {
    HttpServer server;
    server.on("GET", "/m.bin", Reply::text(200, "fresh", "application/octet-stream"));
    server.on("GET", "/empty.bin", Reply::text(200, "", "application/octet-stream"));
    test::TempDir dir;
    // Longer than the new body: if the file were not truncated, the old tail would follow "fresh".
    test::write_file(dir / "m.bin.part", "a much longer stale partial file");

    auto r = download_file(HttpClient(), Request::get(server.url("/m.bin")), dir / "m.bin");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(test::read_file(dir / "m.bin"), "fresh");
    EXPECT_FALSE(std::filesystem::exists(dir / "m.bin.part"));

    // An empty body brings no data to write, yet the file must still be created and renamed.
    r = download_file(HttpClient(), Request::get(server.url("/empty.bin")), dir / "empty.bin");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->bytes, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.bin"));
}

TEST(Download, UnwritableDestinationIsAFileError) {
    HttpServer server;
    server.on("GET", "/m.bin", Reply::text(200, "data", "application/octet-stream"));
    test::TempDir dir;
    auto r = download_to_file(HttpClient(), Request::get(server.url("/m.bin")),
                              dir / "no-such-dir" / "m.part");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::File);
}

TEST(Download, ToACallbackThatStops) {
    HttpServer server;
    server.on("GET", "/s", Reply::slow("abc", 20, 50ms));
    std::string got;
    auto r = download(HttpClient(), Request::get(server.url("/s")), [&](std::string_view piece) {
        got.append(piece);
        // Returning false stops the transfer. After the first "abc" the size is 3 and it goes on;
        // after the second it is 6 and it stops, which is reported as Cancelled. Nothing may be
        // delivered after that.
        return got.size() < 6;
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(got, "abcabc");
}

}  // namespace
}  // namespace orvel::net
