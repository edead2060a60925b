#pragma once
// Streaming downloads: the body goes to a callback or straight to disk, chunk
// by chunk, with progress after every chunk and cancel through the request's
// CancellationToken (a cancel wakes the transfer at once). A body longer than
// the request's `max_body_bytes`, announced or sent, ends the transfer with
// an error of kind TooLarge (an announced one before anything is written).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "net/http.hpp"

namespace orvel::net {

// Bytes received so far, and the announced total when the server sent one.
using ProgressFn = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

struct DownloadResult {
    ResponseHead head;
    std::uint64_t bytes = 0;
};

// Streams a 2xx body to `on_chunk` (return false to stop with an error of kind
// Cancelled). A reply outside 2xx is an error of kind Status with the status
// set and the reason in the message ("HTTP 404 Not Found"); no chunk is passed.
HttpResult<DownloadResult> download(const HttpClient& client, const Request& request,
                                    const std::function<bool(std::string_view)>& on_chunk,
                                    const ProgressFn& on_progress = {});

// Streams a 2xx body into `partial` (created, or truncated from its first
// byte, when the head arrives; nothing is created for other replies), fsyncs
// it and returns the size. Any failure or cancel removes the file, so what is
// left on disk is only ever a complete body. The caller renames it into
// place (see download_file).
HttpResult<DownloadResult> download_to_file(const HttpClient& client, const Request& request,
                                            const std::filesystem::path& partial,
                                            const ProgressFn& on_progress = {});

// download_to_file into `dest` + ".part", then renamed onto `dest`.
HttpResult<DownloadResult> download_file(const HttpClient& client, const Request& request,
                                         const std::filesystem::path& dest,
                                         const ProgressFn& on_progress = {});

// Awaitable forms on the blocking pool; progress runs on a pool thread.
runtime::Task<HttpResult<DownloadResult>> download_to_file_async(HttpClient client, Request request,
                                                                 std::filesystem::path partial,
                                                                 ProgressFn on_progress = {});

}  // namespace orvel::net
