// Every co_await below must be reported (one per marked line).
Task<void> f() {
    switch (co_await read_state(*st)) {  // FLAG
    }
    switch (
        co_await read_state(*st)) {  // FLAG
    }
    if (co_await ready()) {  // FLAG
    }
    if (!co_await ready()) co_return;  // FLAG
    if (co_await state() != Idle) co_return;  // FLAG
    if (ok && co_await alive(id)) co_return;  // FLAG
    while (co_await more()) {  // FLAG
    }
    for (; co_await more();) {  // FLAG
    }
    if (auto text = co_await read()) {  // FLAG
    }
    if (!still_ours(co_await read_state(s), generation)) co_return;  // FLAG
    responder.answer(co_await body(std::move(call)));  // FLAG
    const bool b = !co_await ready();  // FLAG
    const bool c = co_await state() == Idle;  // FLAG
    if constexpr (kOn) {
        if (co_await
                ready()) {  // FLAG
        }
    }
}
