// None of these may be reported.
Task<void> f() {
    co_await step();
    auto v = co_await read_state(*st);
    // The awaited value gets a name first, so the switch header itself holds no co_await.
    const auto now = co_await read_state(*st);
    switch (now) {
        case Idle: co_await start(st); break;
        default: co_return;
    }
    v = co_await read_state(*st);
    capture.focus_target = co_await read(*s.focus_target);
    (void)co_await cap->stop_recording();
    co_return co_await finish(&portal, std::nullopt);
    // The await sits in the init-statement and the condition only tests r, unlike a declaration
    // that is itself the condition.
    if (auto r = co_await subscribe(); !r) co_return;
    if (const auto now = co_await read_state(s); now != Idle) co_return;
    if (ready) co_await sleep_for(kPause);
    if (ready) {
        co_await sleep_for(kPause);
    } else
        co_await other();
    // Here the await is the loop's body, not part of its header.
    for (const auto& m : models()) (void)co_await stop_model(m.id);
    while (true) {
        const bool more = co_await next();
        if (!more) break;
    }
    auto got = co_await runtime::blocking<int>([&] { return 1; });
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The co_await belongs to the lambda's own coroutine, not to the call's arguments.
    runtime::spawn([&]() -> Task<void> { co_await inner(); }(), "task");
    if (ok) runtime::spawn([]() -> Task<void> { co_await inner(); }());
    // if (co_await commented_out()) {}
    log::info("if (co_await in a string) {}");
}
