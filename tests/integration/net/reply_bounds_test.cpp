// Bounded replies: an answer longer than the client takes, announced or
// sent in chunks or up to the connection's end, is an error and never a
// cut-off success; a download past its bound leaves no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/download.hpp"
#include "net/http.hpp"
#include "peers/http_server.hpp"
#include "peers/test_env.hpp"

namespace orvel::net {
namespace {

using test::HttpServer;
using test::Reply;

constexpr std::uint64_t kKiB = 1024;

// `size` bytes of body in 4 KiB pieces, framed as the case says.
Reply body_of(std::uint64_t size, bool announced, bool chunked) {
    // The division below drops any remainder, so sizes must be multiples of 4 KiB to come out
    // exact. The default bound of 8 MiB plus 4 KiB gives 2049 pieces.
    const std::string piece(4 * kKiB, 'r');
    Reply r = Reply::repeated({}, piece, size / piece.size(), {}, /*until_close=*/!announced);
    // A chunked reply replaces the one built above, so `announced` has no effect on it.
    if (chunked) {
        r = Reply::stream({}, true);
        for (std::uint64_t at = 0; at < size; at += piece.size()) r.chunks.push_back({piece});
    }
    return r;
}

TEST(ReplyBounds, AnOrdinaryReplyOverTheBoundIsAnError) {
    struct Case {
        const char* what;
        Reply reply;
        // Empty means the client's default bound applies.
        std::optional<std::uint64_t> request_bound;
        bool ok;
    };
    // This is one piece past the bound, the smallest excess body_of() can produce.
    const std::uint64_t over = kDefaultMaxReplyBytes + 4 * kKiB;
    // The row at exactly the default must succeed, so the bound itself is still allowed. The body
    // sent to the connection's end is 512 * 64 KiB = 32 MiB.
    const std::vector<Case> cases = {
        {"announced length over the default", body_of(over, true, false), std::nullopt, false},
        {"chunked body over the default", body_of(over, true, true), std::nullopt, false},
        {"body to the connection's end, four times the bound",
         Reply::repeated({}, std::string(64 * kKiB, 'e'), 512, {}, true), std::nullopt, false},
        {"exactly the default", body_of(kDefaultMaxReplyBytes, true, false), std::nullopt, true},
        {"the request's own larger bound", body_of(over, false, false), 2 * over, true},
        {"the request's own smaller bound", body_of(64 * kKiB, true, false), 16 * kKiB, false},
    };
    HttpServer server;
    for (const auto& c : cases) {
        // The path is registered anew in each round, and the checks rely on the newest reply being
        // the one served.
        server.on("GET", "/listing", c.reply);
        Request request = Request::get(server.url("/listing"));
        request.max_body_bytes = c.request_bound;
        auto reply = HttpClient().send(request);
        if (c.ok) {
            ASSERT_TRUE(reply) << c.what << ": " << reply.error().message;
            EXPECT_EQ(reply->body.size(), c.reply.body_size()) << c.what;
            continue;
        }
        ASSERT_FALSE(reply) << c.what << ": a body of " << reply->body.size() << " bytes";
        EXPECT_EQ(reply.error().kind, HttpErrorKind::TooLarge) << c.what;
        // The error keeps the status of the reply it refused, so a caller can tell an oversized
        // 200 from a transfer that never got an answer.
        EXPECT_EQ(reply.error().status, 200) << c.what;
        const std::uint64_t bound = c.request_bound.value_or(kDefaultMaxReplyBytes);
        EXPECT_EQ(reply.error().message, "reply too large: over " + byte_size_text(bound))
            << c.what;
    }
    // Whole units are written with their name, while 1000 is no multiple of 1024 and stays in
    // bytes.
    EXPECT_EQ(byte_size_text(kDefaultMaxReplyBytes), "8 MiB");
    EXPECT_EQ(byte_size_text(1ull << 30), "1 GiB");
    EXPECT_EQ(byte_size_text(1000), "1000 bytes");
}

TEST(ReplyBounds, AHeadReplyIsNotRefusedForTheLengthItAnnounces) {
    HttpServer server;
    Reply head = Reply::text(200, "");
    // This announces 1 TiB, far over the default bound. A HEAD reply carries no body, so the
    // length is only information and must still reach the caller.
    head.content_length = 1ull << 40;
    server.on("HEAD", "/big.iso", head);
    Request request = Request::get(server.url("/big.iso"));
    request.method = Method::Head;
    auto reply = HttpClient().send(request);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->content_length, 1ull << 40);
}

TEST(ReplyBounds, ADownloadPastItsBoundLeavesNoFile) {
    HttpServer server;
    // The first body is 64 * 16 KiB = 1 MiB with no length given, so only counting the bytes can
    // reveal the excess. The second announces 256 KiB, four times the bound, so its header is
    // enough.
    server.on("GET", "/endless", Reply::repeated({}, std::string(16 * kKiB, 'm'), 64, {}, true));
    server.on("GET", "/announced", body_of(256 * kKiB, true, false));
    test::TempDir dir;
    for (const char* path : {"/endless", "/announced"}) {
        Request request = Request::get(server.url(path));
        request.max_body_bytes = 64 * kKiB;
        // It starts at 0 in each round because a download refused on its announced length may
        // never report progress.
        std::uint64_t last = 0;
        auto got = download_to_file(HttpClient(), request, dir / "model.part",
                                    [&](std::uint64_t done, auto) { last = done; });
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error().kind, HttpErrorKind::TooLarge) << path;
        // Progress may reach the bound but must not pass it, so the excess is never reported as
        // received.
        EXPECT_LE(last, 64 * kKiB) << path;
        EXPECT_FALSE(std::filesystem::exists(dir / "model.part")) << path;
    }
    // The same path now succeeds with a bound equal to its size, which shows that the limit is
    // inclusive for downloads too and that the failed attempts left nothing in the way.
    Request within = Request::get(server.url("/announced"));
    within.max_body_bytes = 256 * kKiB;
    auto got = download_to_file(HttpClient(), within, dir / "model.part");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, 256 * kKiB);
}

}  // namespace
}  // namespace orvel::net
