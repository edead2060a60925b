#pragma once
// Connections kept open between requests, so a client that talks to the same
// service again and again pays the TCP and TLS set-up once (HTTP/1.1
// keep-alive; HTTP/2 where the server offers it). A connection left unused
// for the idle limit is closed and the next request opens a new one.
//
//   auto pool = std::make_shared<net::ConnectionPool>(net::kPoolIdleLimit);
//   net::HttpClient client({.timeout = 20s, .pool = pool});
//
// Clients built with the same pool share its connections, and so do their
// copies. Safe from any thread: each request borrows a connection cache of
// its own while it runs, so two requests at once never share a connection.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::net {

// curl's process-wide set-up, once, before any handle is made.
void curl_global_ready();

inline constexpr std::chrono::milliseconds kPoolIdleLimit = std::chrono::seconds(90);

class ConnectionPool {
    struct Cache;
    struct CacheDeleter {
        void operator()(Cache* cache) const;
    };
    using CachePtr = std::unique_ptr<Cache, CacheDeleter>;

public:
    explicit ConnectionPool(std::chrono::milliseconds idle_limit = kPoolIdleLimit);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    std::chrono::milliseconds idle_limit() const { return idle_limit_; }

    // One request's connection cache (a curl multi handle), given back to the
    // pool when the lease ends. Null when no multi handle could be made.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        CURLM* multi() const;

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool* pool, CachePtr cache) : pool_(pool), cache_(std::move(cache)) {}
        ConnectionPool* pool_ = nullptr;
        CachePtr cache_;
    };

    // A cache that last served `origin` ("https://host:port") when one is
    // idle, else another idle one, else a new one. The pool outlives its leases.
    Lease take(std::string_view origin);

private:
    void give_back(CachePtr cache);

    // Kept idle at most; a burst of parallel requests leaves no more behind.
    static constexpr std::size_t kMaxIdleCaches = 4;

    std::chrono::milliseconds idle_limit_;
    std::mutex mutex_;
    std::vector<CachePtr> idle_;  // oldest first
};

}  // namespace orvel::net
