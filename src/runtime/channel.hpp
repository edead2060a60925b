#pragma once
// Channels between coroutines (and from plain threads into coroutines): a
// thread-safe Asio channel carrying values of T, with an end-of-stream mark
// that travels behind the values already sent.
#include <boost/asio.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"

namespace orvel::runtime {

// Carries std::optional<T>: an empty one is the end mark sent by finish().
// Asio's close() stops the channel at once and drops what is buffered.
template <class T>
class Channel : public asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                   std::optional<T>)> {
public:
    using value_type = T;
    using asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                      std::optional<T>)>::concurrent_channel;
};

// A channel on the run time's io context, shared by its senders and receivers.
// `capacity` values are buffered; 0 makes every send wait for its receiver.
template <class T>
std::shared_ptr<Channel<T>> make_channel(std::size_t capacity = 0) {
    return std::make_shared<Channel<T>>(io(), capacity);
}

// Sends one value; false when the channel is closed (or the send cancelled).
template <class T, class V>
Task<bool> send(Channel<T>& channel, V&& value) {
    std::optional<T> item(std::in_place, std::forward<V>(value));  // named: see blocking()
    auto [ec] = co_await channel.async_send(boost::system::error_code{}, std::move(item),
                                            asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

// Ends the stream after the values already sent: the receiver gets them all,
// then no value, and the channel closes.
template <class T>
Task<void> finish(Channel<T>& channel) {
    std::optional<T> end;
    co_await channel.async_send(boost::system::error_code{}, std::move(end),
                                asio::as_tuple(asio::use_awaitable));
}

// The next value; empty at the end mark or once the channel is closed.
template <class T>
Task<std::optional<T>> receive(Channel<T>& channel) {
    auto [ec, item] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    if (!item) channel.close();
    co_return std::move(item);
}

}  // namespace orvel::runtime
