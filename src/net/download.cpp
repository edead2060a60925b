/*
 * Streams a reply body to a callback or to disk on top of HttpClient::send_streaming.
 * download_impl holds the shared transfer logic; the file variant plugs in one hook that opens the
 * partial file and one that writes to it. A hook that returns false ends the transfer without an
 * error from the client, so flags set beside the hooks decide afterwards which error the caller
 * gets. download_file wraps the file variant and moves the finished file into place.
 */
#include "net/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "net/status.hpp"

namespace orvel::net {
namespace {

// Callers save errno before they build the message, since string work may change it. The status
// may be 0 when the head is not at hand; download_to_file fills it in later.
HttpError file_error(const std::string& what, int err, const ResponseHead& head) {
    HttpError e;
    e.kind = HttpErrorKind::File;
    e.message = what + ": " + std::strerror(err);
    e.head_received = true;
    e.status = head.status;
    return e;
}

// Owns one descriptor. close() resets it to -1, so the destructor does nothing after an explicit
// close, and the explicit close lets the caller see an error that the destructor would drop.
class Fd {
public:
    Fd() = default;
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    bool open(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd_ >= 0;
    }
    int get() const { return fd_; }
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
};

// write may take fewer bytes than asked, so the loop drops what was taken and tries the rest: 10
// bytes with 4 written leaves 6. An interrupted call is repeated; on another failure errno is left
// for the caller.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

namespace {

// on_start runs once for a 2xx head, before any chunk; false ends the
// transfer like a stopping on_chunk.
HttpResult<DownloadResult> download_impl(const HttpClient& client, const Request& request,
                                         const std::function<bool(const ResponseHead&)>& on_start,
                                         const std::function<bool(std::string_view)>& on_chunk,
                                         const ProgressFn& on_progress) {
    DownloadResult result;
    bool refused = false;  // non-2xx head
    bool receiver_stop = false;
    bool over_limit = false;
    const std::uint64_t limit = request.max_body_bytes.value_or(UINT64_MAX);
    StreamHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
        result.head = head;
        if (!head.ok()) {
            refused = true;
            return false;
        }
        // Refused before anything is written: the body would not fit anyway.
        if (head.content_length && *head.content_length > limit) {
            over_limit = true;
            return false;
        }
        if (on_start && !on_start(head)) {
            receiver_stop = true;
            return false;
        }
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        // result.bytes never exceeds limit, so the subtraction cannot wrap. With a limit of 1000
        // and 900 bytes received, a piece of 150 is refused because 150 > 100, before on_chunk
        // sees it.
        if (piece.size() > limit - result.bytes) {
            over_limit = true;
            return false;
        }
        if (on_chunk && !on_chunk(piece)) {
            receiver_stop = true;
            return false;
        }
        result.bytes += piece.size();
        if (on_progress) on_progress(result.bytes, result.head.content_length);
        return true;
    };
    auto head = client.send_streaming(request, handlers);
    if (!head) return std::unexpected(std::move(head.error()));
    // A handler that returned false makes send_streaming succeed with the head, so these flags
    // must be tested before the result counts as complete.
    if (over_limit) return std::unexpected(reply_too_large(limit, result.head.status));
    if (refused || receiver_stop) {
        HttpError e;
        e.kind = refused ? HttpErrorKind::Status : HttpErrorKind::Cancelled;
        e.message = refused ? "HTTP " + status_text(result.head.status) : std::string("cancelled");
        e.head_received = true;
        e.status = result.head.status;
        return std::unexpected(std::move(e));
    }
    result.head = std::move(*head);
    return result;
}

}  // namespace

HttpResult<DownloadResult> download(const HttpClient& client, const Request& request,
                                    const std::function<bool(std::string_view)>& on_chunk,
                                    const ProgressFn& on_progress) {
    return download_impl(client, request, {}, on_chunk, on_progress);
}

HttpResult<DownloadResult> download_to_file(const HttpClient& client, const Request& request,
                                            const std::filesystem::path& partial,
                                            const ProgressFn& on_progress) {
    Fd fd;
    bool created = false;
    std::optional<HttpError> local_failure;

    // Closes before removing, and removes only what this call opened: when the open failed,
    // created is still false and whatever is at the path stays.
    auto remove_partial = [&] {
        fd.close();
        if (created) {
            std::error_code ec;
            std::filesystem::remove(partial, ec);
        }
    };
    const std::string name = partial.filename().string();

    // Created (or truncated) when the 2xx head arrives: a refused reply leaves
    // an older file alone, an empty body still gives an empty file.
    auto start = [&](const ResponseHead& head) {
        if (!fd.open(partial)) {
            const int err = errno;
            local_failure = file_error("creating " + name, err, head);
            return false;
        }
        created = true;
        return true;
    };
    // Left empty, so a write error starts with status 0; the real status is copied in from
    // download_impl's error after the transfer.
    ResponseHead head_for_errors;
    auto chunk = [&](std::string_view piece) {
        if (!write_all(fd.get(), piece)) {
            const int err = errno;
            local_failure = file_error("writing " + name, err, head_for_errors);
            return false;
        }
        return true;
    };

    auto result = download_impl(client, request, start, chunk, on_progress);
    if (!result) {
        remove_partial();
        // download_impl sees a failed open or write merely as a stop and reports Cancelled, so the
        // recorded file error takes precedence.
        if (local_failure) {
            local_failure->status = result.error().status;
            return std::unexpected(std::move(*local_failure));
        }
        return std::unexpected(std::move(result.error()));
    }
    // Flushed to disk before the close, and so before download_file renames it; otherwise a crash
    // could leave the final name on incomplete data.
    if (::fsync(fd.get()) != 0) {
        const int err = errno;
        auto e = file_error("syncing " + name, err, result->head);
        remove_partial();
        return std::unexpected(std::move(e));
    }
    if (fd.close() != 0) {
        const int err = errno;
        auto e = file_error("closing " + name, err, result->head);
        remove_partial();
        return std::unexpected(std::move(e));
    }
    return result;
}

HttpResult<DownloadResult> download_file(const HttpClient& client, const Request& request,
                                         const std::filesystem::path& dest,
                                         const ProgressFn& on_progress) {
    std::filesystem::path partial = dest;
    // += appends to the name without a separator, so "a.bin" becomes "a.bin.part" in the same
    // directory, which keeps the rename within one file system.
    partial += ".part";
    auto result = download_to_file(client, request, partial, on_progress);
    if (!result) return result;
    std::error_code ec;
    std::filesystem::rename(partial, dest, ec);
    if (ec) {
        HttpError e;
        e.kind = HttpErrorKind::File;
        e.message = "renaming " + partial.filename().string() + ": " + ec.message();
        e.head_received = true;
        e.status = result->head.status;
        std::filesystem::remove(partial, ec);
        return std::unexpected(std::move(e));
    }
    // Make the rename itself durable.
    if (int dir = ::open(dest.parent_path().empty() ? "." : dest.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return result;
}

// Arguments are taken by value and moved into the work, so they stay alive on the pool thread
// whatever the caller does with its own.
runtime::Task<HttpResult<DownloadResult>> download_to_file_async(HttpClient client, Request request,
                                                                 std::filesystem::path partial,
                                                                 ProgressFn on_progress) {
    // A named local: g++ 12 mishandles lambda temporaries in co_await.
    auto work = [client = std::move(client), request = std::move(request),
                 partial = std::move(partial), on_progress = std::move(on_progress)] {
        return download_to_file(client, request, partial, on_progress);
    };
    auto result = co_await runtime::blocking(std::move(work));
    co_return result;
}

}  // namespace orvel::net
