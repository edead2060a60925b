// The overview, history and library pages in the real program: a history of
// 1,000 dictations stored by the program's own history code, the overview's
// figures and charts, searching and paging the list, an entry's recording
// played with its words lit, saving it as a note, notes kept as HTML through a
// restart, stored HTML that runs nothing, the board's order, the dictionary's
// duplicate message and the snippets' rename; every page and empty state in
// both themes without overflow, each control named and reachable with Tab.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "common/rfc3339.hpp"
#include "db/database.hpp"
#include "db/entries.hpp"
#include "history/daily_stats.hpp"
#include "history/history.hpp"
#include "history/recording.hpp"
#include "models/entry.hpp"
#include "peers/peer_process.hpp"
#include "peers/program_ui.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Special keys go to the driver as private-use code points from the WebDriver standard, written
// here as UTF-8 bytes. Being plain strings, they can be joined to typed text, as in kEnter + "-
// first item", and sent in one send_keys call.
const std::string kTab = "\xEE\x80\x84";
const std::string kCtrl = "\xEE\x80\x89";
const std::string kEnter = "\xEE\x80\x87";

// Page controls that overflow the window or overlap one another.
constexpr const char* kPageLayoutFaults = R"JS(
const faults = [];
const vw = document.documentElement.clientWidth;
if (document.documentElement.scrollWidth > vw) faults.push("page scrolls sideways");
const page = document.querySelector("main.page");
const pr = page.getBoundingClientRect();
const controls = Array.from(page.querySelectorAll("button, input, select, textarea, h1, h2, [role=button]"))
  .filter((el) => el.getClientRects().length && !el.closest("[hidden]"));
const rects = controls.map((el) => el.getBoundingClientRect());
controls.forEach((el, i) => {
  const r = rects[i];
  const name = (el.getAttribute("aria-label") || el.textContent || el.placeholder || el.tagName).trim().slice(0, 40);
  if (r.left < pr.left - 0.5 || r.right > pr.right + 0.5) faults.push(`${name} outside the page`);
  if (el.tagName !== "INPUT" && el.tagName !== "TEXTAREA" && el.tagName !== "SELECT" &&
      el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow === "visible")
    faults.push(`${name} overflows`);
  controls.forEach((other, j) => {
    if (j <= i || el.contains(other) || other.contains(el)) return;
    const o = rects[j];
    const w = Math.min(r.right, o.right) - Math.max(r.left, o.left);
    const h = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top);
    if (w > 1 && h > 1) faults.push(`${name} overlaps ${(other.getAttribute("aria-label") || other.textContent || other.tagName).trim().slice(0, 40)}`);
  });
});
return faults;
)JS";

// Drags like a hand does, a frame between events: from one element to a point
// inside another. Answers what the board showed just before the drop.
constexpr const char* kDrag = R"JS(
const [fromSel, toSel, where] = arguments;
const done = arguments[arguments.length - 1];
const from = document.querySelector(fromSel);
if (!from) return done("missing");
const a = from.getBoundingClientRect();
const x0 = a.left + a.width / 2, y0 = a.top + 10;
const ev = (type, x, y, target) => target.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: 1, pointerId: 1, isPrimary: true, pointerType: "mouse"}));
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
let x1 = x0, y1 = y0;
(async () => {
  ev("pointerdown", x0, y0, from);
  await frame();
  // Past the threshold first: the board may open its drop zones, moving things.
  ev("pointermove", x0 + 10, y0 + 10, window);
  await frame();
  await frame();
  const to = document.querySelector(toSel);
  if (!to) return done("no target");
  const b = to.getBoundingClientRect();
  x1 = where === "end" ? b.right - 4 : b.left + 6;
  y1 = where === "end" ? b.bottom - 4 : b.top + 8;
  for (let i = 1; i <= 5; i++) {
    ev("pointermove", x0 + 10 + (x1 - x0 - 10) * i / 5, y0 + 10 + (y1 - y0 - 10) * i / 5, window);
    await frame();
  }
  const seen = {
    dragging: document.querySelector(".cell.dragging")?.dataset.noteId ?? null,
    before: document.querySelector(".cell.drop-before")?.dataset.noteId ?? null,
    zone: document.querySelector(".masonry.target")?.dataset.zone ?? null,
  };
  ev("pointerup", x1, y1, window);
  await frame();
  done(seen);
})().catch((e) => done(String(e)));
)JS";

// Note cards that run into another card or out of their zone's grid.
constexpr const char* kCardOverlaps = R"JS(
const cards = Array.from(document.querySelectorAll(".notes-page .note-card"));
const faults = [];
cards.forEach((c, i) => {
  const r = c.getBoundingClientRect();
  const grid = c.closest(".masonry").getBoundingClientRect();
  if (r.bottom > grid.bottom + 0.5) faults.push(`${c.closest("[data-note-id]").dataset.noteId} leaves its zone`);
  cards.slice(i + 1).forEach((o) => {
    const q = o.getBoundingClientRect();
    if (Math.min(r.right, q.right) - Math.max(r.left, q.left) > 1 && Math.min(r.bottom, q.bottom) - Math.max(r.top, q.top) > 1)
      faults.push(`${c.closest("[data-note-id]").dataset.noteId} overlaps ${o.closest("[data-note-id]").dataset.noteId}`);
  });
});
return faults;
)JS";

// One second of a tone at 16 kHz per word, so the player has a real file.
std::vector<float> tone(double seconds) {
    // The cast cuts off a fraction of a sample, and zero seconds give an empty vector. The seed
    // asks for 3.0 seconds, so 48,000 samples, which covers the last timed word, ending at 2,900
    // ms.
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * double(i) / 16000.0));
    // The samples swing between -0.2 and 0.2, well inside the -1 to 1 range of float audio, so
    // nothing clips.
    return s;
}

// 1,000 dictations through the history store, spread over the last 30 days,
// with their day figures; the newest carries a recording and timed words.
void seed_history(int rows) {
    // Rows are saved oldest first, so the last one, i == rows - 1, becomes the newest entry. The
    // ASSERT macros return from this function on failure and do not stop the caller, which is why
    // tests wrap the whole start in ASSERT_NO_FATAL_FAILURE.
    for (int i = 0; i < rows; ++i) {
        // A fresh request for each row keeps optional fields, such as the command mode or the
        // timed words, from carrying over into the next one.
        history::SaveRequest r;
        // Rows 3, 13, 23 and so on are commands: 100 of 1,000. With three rows i stops at 2, so
        // none is a command, and the test of the empty commands filter depends on that.
        const bool command = i % 10 == 3;
        r.text = i == rows - 1 ? "Hello world from the recording test"
                               : fmt::format("Dictation number {} about the release plan", i);
        // This runs after the text above is chosen and replaces it. A seed of 1,000 has exactly
        // one such row and a seed of 3 has none. The total must be at least 502 for row 500 to
        // exist without being the newest, whose text has to match its timed words.
        if (i == 500) r.text = "A unique zebra sentence for the search";
        // An estimate of five characters a word, taken after the text is final. The newest row's
        // 35 characters give 7, though it has six words, so don't compare this figure with a real
        // count.
        r.meta.word_count = static_cast<std::uint32_t>(r.text.size() / 5);
        // Latencies run from 300 to 699 ms and then repeat, so the latency chart gets bars of
        // differing height.
        r.meta.stt_latency_ms = 300 + static_cast<std::uint32_t>(i % 400);
        r.meta.stt_provider = "groq";
        r.meta.session_mode = command ? std::optional<std::string>("command") : std::nullopt;
        r.meta.dictation_language = "en";
        // The doubled braces are fmt's escape for single ones in the JSON. Row 0 gets stt_ms 300,
        // total_ms 600 and llm_ms 200; the speech figure is the same one stored in the meta field,
        // so the two places agree.
        r.meta.pipeline_timing = fmt::format(
            R"({{"v":1,"stt_ms":{},"total_ms":{},"stt":{{"provider":"groq"}},"mic_open_ms":40,"llm_ms":{},"insert_ms":12,"polish":"kept","llm_kept":true,"llm":{{"provider":"openai","model":"gpt-4o-mini"}}}})",
            r.meta.stt_latency_ms, r.meta.stt_latency_ms + 300, 200 + i % 300);
        r.duration_ms = 4000;
        // The rows rotate through three apps, 334, 333 and 333 of 1,000, so the overview's ring
        // has more than one app to share out.
        r.target_app = i % 3 == 0 ? "firefox" : (i % 3 == 1 ? "gedit" : "code");
        if (i == rows - 1) {
            // The raw text is in lower case while the final text starts with a capital, so a test
            // that reads "Hello world" knows it got the final text and not this one.
            r.meta.raw_stt = "hello world from the recording test";
            // Two replies, matched by the piece numbers below: words 0 and 1 belong to the first
            // reply, words 2 to 5 to the second. Changing the split here means changing the w < 2
            // test too.
            r.meta.stt_replies = R"(["hello world", "from the recording test"])";
            json words = json::array();
            const char* list[] = {"hello", "world", "from", "the", "recording", "test"};
            // Word w is timed from w * 500 to w * 500 + 400 ms, leaving a gap of 100 ms before the
            // next. "recording" is word 4, at 2,000 to 2,400 ms, and "test" follows at 2,500 to
            // 2,900 ms. The playback test relies on these times.
            for (int w = 0; w < 6; ++w)
                words.push_back({{"text", list[w]},
                                 {"start_ms", w * 500},
                                 {"end_ms", w * 500 + 400},
                                 {"piece", w < 2 ? 0 : 1}});
            r.meta.stt_words = words.dump();
        }
        // The entry has to be saved first, because the recording below is stored under the id that
        // this call returns.
        auto id = history::save_transcription(r);
        ASSERT_TRUE(id) << id.error().message();
        if (i == rows - 1) {
            auto saved = history::recording::save(*id, tone(3.0), 16000, false);
            ASSERT_TRUE(saved) << saved.error().message();
        }
    }
    // The saves above give the entries the time of the seeding, so their dates are rewritten
    // directly in the database afterwards.
    auto conn = db::open_db();
    ASSERT_TRUE(conn);
    // Spread the takes over 30 days (the newest stays now) and record the days.
    auto all = history::get_history(static_cast<std::uint32_t>(rows), 0);
    ASSERT_TRUE(all);
    // The clock is read once and shared by both loops, so an entry's new date and the day its
    // figures are booked on come from the same moment, even when seeding runs past midnight.
    const auto now = std::chrono::system_clock::now();
    // Starting at 1 leaves the newest entry's own date alone, so it stays at the top of the list,
    // where the tests click the first row to reach it.
    for (std::size_t k = 1; k < all->size(); ++k) {
        // Steps of 43 minutes put entry 999 at 42,957 minutes ago, just under the 43,200 minutes
        // of 30 days. More than about 1,004 rows would reach past the 30 days.
        const auto when = now - std::chrono::minutes(43 * static_cast<int>(k));
        const auto t = std::chrono::time_point_cast<std::chrono::nanoseconds>(when);
        auto stmt = conn->prepare("UPDATE entries SET created_at = ?1 WHERE id = ?2");
        ASSERT_TRUE(stmt);
        // The stamp is a named local and not a temporary, because it is bound as a string_view and
        // its characters have to live until the statement has run.
        const std::string stamp = format_rfc3339(t, UtcSuffix::Z);
        stmt->bind(1, std::string_view(stamp)).bind(2, std::string_view((*all)[k].id));
        ASSERT_TRUE(stmt->run());
    }
    // This loop starts at 0, unlike the one above, since the newest entry must count towards its
    // day too. One call is made per entry, so a full day gets about 33 of them (1,440 / 43).
    for (std::size_t k = 0; k < all->size(); ++k) {
        // The same offset as in the date update, cut down to the UTC day. If the two formulas
        // drift apart, the charts and the list would tell of different days.
        const auto day = std::chrono::floor<std::chrono::days>(
            now - std::chrono::minutes(43 * static_cast<int>(k)));
        auto r = history::record_transcription_stats(
            *conn, history::stats_compute::date_text(std::chrono::year_month_day{day}), 12, 500);
        ASSERT_TRUE(r) << r.error().message();
    }
}

// Each test starts its own program through start() and works on it through ui, so tests share no
// data. The helpers that assert fatally return void, as gtest requires, and a fatal failure inside
// one ends that helper and not the test. The helpers that return a value record a non-fatal
// failure and hand back null JSON.
class LibraryPagesE2E : public ::testing::Test {
protected:
    // Starts a program with finished onboarding and the given theme, and stores it in ui. The
    // prepare callback receives the data directory, where a test seeds the database or copies
    // files in. Call it inside ASSERT_NO_FATAL_FAILURE: after a failed start ui is still null, and
    // the next step would dereference it.
    void start(std::function<void(const std::filesystem::path&)> prepare = {},
               const std::string& theme = "Light", bool audio = false) {
        ProgramUiOptions options;
        options.audio = audio;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = {{"onboarding_complete", true}, {"theme_preference", theme}};
        options.prepare_data = std::move(prepare);
        // The start is told to wait for the page's frame to exist, so a test can ask for a page
        // straight after start() returns.
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        // The old program would be destroyed only here, after the new one is running. A test that
        // restarts resets ui first, so that the two don't overlap.
        ui = std::move(*started);
    }

    // The target names what a detail page should show, such as an entry's id. Null opens the page
    // with none, which on note-detail gives an empty new note.
    void open(const std::string& page, const json& target = nullptr) {
        auto r = ui->show_page(page, target);
        ASSERT_TRUE(r) << page << ": " << r.error().to_string();
    }

    // Changes the theme in the running program by reading the settings, altering one field and
    // sending the whole record back, so the other settings, such as a language chosen earlier in
    // the test, are kept.
    void set_theme(const std::string& theme) {
        auto r = ui->invoke("get_settings");
        ASSERT_TRUE(r);
        // Command replies wrap their result: the value sits under "ok", and a refusal under "err".
        json record = (*r)["ok"];
        record["theme_preference"] = theme;
        ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
        // A preference other than "Dark" is expected to show as light. Waiting for the page's own
        // theme attribute matters because the screenshots that follow would otherwise catch the
        // old colours.
        const std::string want = theme == "Dark" ? "dark" : "light";
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", want)));
    }

    // A screenshot after the layout checks pass.
    void shoot(const std::string& name) {
        // The script needs a main.page element and returns a list of faults in words. Edges may
        // stray half a pixel, and two controls overlap when they share more than one pixel in both
        // directions and neither contains the other. Controls that scrolled below the window are
        // measured too.
        auto faults = ui->driver().execute(kPageLayoutFaults);
        ASSERT_TRUE(faults) << faults.error().to_string();
        // A non-fatal check, so the screenshot below is still taken and shows what the listed
        // faults look like.
        EXPECT_TRUE(faults->empty()) << name << ": " << faults->dump();
        ASSERT_TRUE(ui->screenshot(name + ".png"));
    }

    // Tabs through the page: every enabled control is reached and named.
    void tab_walk(const std::string& page) {
        // Counts the controls Tab should reach: shown, enabled, outside hidden parts and with a
        // tabIndex of 0 or more. A button with tabindex -1 is left out of the count on purpose,
        // since Tab skips it.
        auto count = ui->driver().execute(
            "return Array.from(document.querySelectorAll('main.page button, main.page input, "
            "main.page select, main.page [tabindex=\"0\"], main.page [contenteditable=true]'))"
            ".filter((b) => !b.disabled && b.getClientRects().length && !b.closest('[hidden]') && "
            "b.tabIndex >= 0).length");
        ASSERT_TRUE(count);
        const int controls = count->get<int>();
        std::set<std::string> reached;
        std::vector<std::string> unnamed;
        // Focus is dropped first, so the walk does not set out from a control that an earlier step
        // of the test left focused.
        ASSERT_TRUE(ui->driver().execute("document.activeElement?.blur(); return true"));
        // The frame's own controls come first in the order.
        for (int i = 0; i < controls + 40; ++i) {
            // The loop presses Tab 40 times more than there are page controls, to leave room for
            // the frame's: 12 controls give 52 presses. A frame that grows past 40 stops would
            // make the walk end too early and fail.
            ASSERT_TRUE(ui->driver().press_keys({kTab}));
            auto el = ui->driver().active_element();
            if (!el) continue;
            // An element is known by its position among the page's elements, for example "c57", so
            // it needs no id of its own. This holds while the page keeps its structure; elements
            // inserted during the walk would shift the numbers.
            auto key = ui->driver().execute(
                "const a = document.activeElement; if (!a.closest('main.page')) return '';"
                "const all = Array.from(document.querySelectorAll('main.page *')); return 'c' + "
                "all.indexOf(a);");
            const std::string k = key ? key->get<std::string>() : "";
            // Empty means that focus is outside the page, on the frame's controls, or that the
            // script failed. The press still counts towards the limit.
            if (k.empty()) continue;
            // A set, because the walk may wrap round and come to the same control again.
            reached.insert(k);
            auto label = ui->accessible_name(*el).value_or("");
            if (label.empty()) {
                // A control without a name is hard to find from a test log, so the start of its
                // HTML is noted instead. If that can't be read, its position key stands in.
                auto html =
                    ui->driver().execute("return document.activeElement.outerHTML.slice(0, 120)");
                unnamed.push_back(html ? html->get<std::string>() : k);
            }
        }
        // At least as many, not exactly: Tab also stops at links and text areas, which the count
        // above does not look for.
        EXPECT_GE(static_cast<int>(reached.size()), controls) << page;
        EXPECT_TRUE(unnamed.empty()) << page << ": " << json(unnamed).dump();
    }

    // Runs a program command and returns its "ok" value. It returns a value, so it can't use
    // ASSERT. After a failure the caller gets null JSON, whose size() is 0 and empty() is true, so
    // a check for emptiness may pass, but the test has already been marked as failed.
    json call(const std::string& cmd, const json& args = json::object()) {
        auto r = ui->invoke(cmd, args);
        EXPECT_TRUE(r) << cmd << ": " << r.error().to_string();
        if (!r) return nullptr;
        EXPECT_FALSE(r->contains("err")) << cmd << ": " << r->dump();
        return r->value("ok", json());
    }

    // Fetches the notes of the active scope from the program and not from the page, so tests can
    // compare what was stored with what is shown. Notes in the trash or archive are not in the
    // result, and it ends at 100.
    json notes() {
        return call(
            "get_entries_by_type",
            {{"args",
              {{"entryType", "note"}, {"scope", "active"}, {"limit", 100}, {"offset", 0}}}});
    }

    // Runs a script in the page and returns its answer, or null JSON after recording a failure. A
    // script that itself answers null looks the same to the caller, apart from the recorded
    // failure.
    json run_js(const std::string& script) {
        auto r = ui->driver().execute(script);
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : json();
    }

    // Null until start() succeeds, so start() must come before the other helpers. The fixture owns
    // the program, and it goes away with the fixture at the end of the test.
    std::unique_ptr<ProgramUi> ui;
};

// Builds a complete note record for models::entry_from_json, with null in the fields a plain note
// doesn't use. A test can overwrite fields, such as tags or deleted_at, before converting it.
json note_entry(const std::string& id, const std::string& title, const std::string& html,
                bool pinned, int order) {
    // Both dates are the same fixed moment for each note built here, so dates can't decide the
    // order on the board; note_order and is_pinned have to.
    return {{"id", id},
            {"entry_type", "note"},
            {"created_at", "2026-01-02T10:00:00Z"},
            {"updated_at", "2026-01-02T10:00:00Z"},
            {"sync_status", "pending"},
            {"title", title},
            {"content", html},
            {"attachments", json::array()},
            {"tags", json::array()},
            {"color", nullptr},
            {"is_pinned", pinned},
            {"priority", nullptr},
            {"due_date", nullptr},
            {"subtasks", nullptr},
            {"is_completed", nullptr},
            {"reminder_at", nullptr},
            {"rrule", nullptr},
            {"archived_at", nullptr},
            {"deleted_at", nullptr},
            {"note_order", order}};
}

// The large history goes through three stages that build on one another: figures on the overview,
// the list with its search and filters, then the newest entry's detail page. The steps after that
// save a note from the entry, return to it, and repeat the main pages in the dark theme.
TEST_F(LibraryPagesE2E, ThousandDictationsOverviewHistoryDetailAndSaveAsNote) {
    // A private sound server, so the recording really plays.
    ASSERT_NO_FATAL_FAILURE(
        start([](const std::filesystem::path&) { seed_history(1000); }, "Light", true));

    // Overview: time saved from the seeded figures, and the charts drawn.
    open("home");
    // A dash stands there until the figures have arrived, and "0 min" would mean that none of the
    // seeded days were counted. Both are waited out, with a long limit because 1,000 entries have
    // to be summed up.
    ASSERT_TRUE(
        ui->wait_for("const t = document.querySelector('[data-testid=time-saved]'); return t && "
                     "t.textContent.trim() !== '—' && t.textContent.trim() !== '0 min'",
                     30s));
    // The overview opens on its seven-day range, so the trend needs at least one bar a day. More
    // rectangles are accepted, as the chart may draw others.
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelectorAll('[data-testid=trend-chart] rect').length >= 7"));
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelectorAll('[data-testid=apps-ring] path').length >= 1"));
    EXPECT_TRUE(
        ui->wait_for("return document.querySelectorAll('.home-page .recent li').length === 5"));
    shoot("ui-home-light");
    ASSERT_TRUE(ui->click(By::role("button", "Show secondary insights")));
    ASSERT_TRUE(ui->find(By::role("heading", "Activity patterns")));
    shoot("ui-home-insights-light");

    // History: the first page of 100, search, filter, the latency chart.
    open("history");
    // One page of the 1,000 entries. An exact count shows that the list is loaded in pages and not
    // as a whole.
    ASSERT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 100", 30s));
    EXPECT_TRUE(ui->wait_for("return document.querySelectorAll('.latency .bar').length === 20"));
    shoot("ui-history-light");
    // The match is the seed's row 500, which stands at index 499 when counting from the newest. It
    // is not among the 100 rows loaded so far, so finding it proves that the search covers the
    // stored history and not just the rows on the page.
    ASSERT_TRUE(ui->type(By::css("#history-search"), "zebra"));
    ASSERT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 1", 20s));
    // Setting a value from a script fires no event, so the input event is sent by hand; without it
    // the page would go on showing the one match.
    ASSERT_TRUE(
        ui->driver().execute("const i = document.querySelector('#history-search'); i.value = ''; "
                             "i.dispatchEvent(new Event('input', {bubbles: true})); return true"));
    ASSERT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 100", 20s));
    // The filter's own button (the sidebar has a "Commands" entry too).
    ASSERT_TRUE(ui->click(By::css(".history-page [data-filter=commands]")));
    auto commands = ui->driver().execute(
        "return Array.from(document.querySelectorAll('.history-page .row .kind')).map((k) => "
        "k.textContent.trim())");
    ASSERT_TRUE(commands);
    // With no rows the loop below would check nothing and pass, so an empty list has to fail here.
    ASSERT_FALSE(commands->empty());
    for (const auto& k : *commands) EXPECT_EQ(k, "Command");
    // The filter goes back before the walk and the next click, because the first row has to be the
    // newest dictation and that one is not a command.
    ASSERT_TRUE(ui->click(By::css(".history-page [data-filter=all]")));
    tab_walk("history");

    // The newest entry: its recording plays and its words light up.
    ASSERT_TRUE(ui->click(By::css(".history-page .row .row-main")));
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-page=history-detail] "
                     ".transcript')?.textContent.includes('recording test')",
                     20s));
    // The button is looked for with a longer limit, as the recording may be ready later than the
    // text.
    ASSERT_TRUE(ui->find(By::role("button", "Play recording"), 20s));
    shoot("ui-history-detail-light");
    ASSERT_TRUE(ui->click(By::role("button", "Play recording")));
    // Words are lit for 400 of each 500 ms, so a single look could fall into a gap. Waiting for a
    // lit word copes with that.
    auto lit = ui->wait_for("return document.querySelector('.word.lit')?.textContent ?? ''", 20s);
    ASSERT_TRUE(lit) << "no word lit while playing";
    // This has to come right after the lit word, while the three-second recording is still
    // running; a finished one would no longer offer to pause.
    ASSERT_TRUE(ui->find(By::role("button", "Pause recording")));
    // A click on a word seeks to it.
    ASSERT_TRUE(ui->click(By::role("button", "recording")));
    // The word "recording" starts at 2,000 ms and "test" at 2,500 ms. Playback goes on after the
    // click, so by the time the page is asked it may have moved to the last word. Either one
    // proves the jump, as the first four words lie before it.
    EXPECT_TRUE(
        ui->wait_for("return document.querySelector('.word.lit')?.textContent === 'recording' || "
                     "document.querySelector('.word.lit')?.textContent === 'test'",
                     20s));
    tab_walk("history-detail");

    // Save as note: a note with the transcript, and the editor opens.
    ASSERT_TRUE(ui->click(By::role("button", "Save as note")));
    // The editor opens with the transcript as the title, so this waits for the saved note and not
    // just for an empty editor.
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-page=note-detail] #note-title')?.value "
                     "=== 'Hello world from the recording test'",
                     20s));
    auto list = notes();
    // The seed holds dictations and no notes, so the one note found must be the one just saved.
    // Its content is the final text with its capital letter, not the raw one.
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["content"], "Hello world from the recording test");
    // Back returns to the entry it came from.
    ASSERT_TRUE(ui->click(By::role("button", "Return to dictation")));
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-page=history-detail]') !== null"));

    set_theme("Dark");
    // The page is opened again after the theme change, so the figures are loaded anew and the wait
    // for the dash to go has to be repeated.
    open("home");
    ASSERT_TRUE(
        ui->wait_for("const t = document.querySelector('[data-testid=time-saved]'); return t && "
                     "t.textContent.trim() !== '—'",
                     30s));
    shoot("ui-home-dark");
    open("history");
    ASSERT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 100", 30s));
    shoot("ui-history-dark");
    ASSERT_TRUE(ui->click(By::css(".history-page .row .row-main")));
    ASSERT_TRUE(ui->find(By::role("button", "Play recording"), 20s));
    shoot("ui-history-detail-dark");
}

// A filter that hides every entry says so and leads back; the first-run
// welcome is only for an empty history.
TEST_F(LibraryPagesE2E, AFilterWithNothingOfItsKindSaysSoInsteadOfTheFirstRunWelcome) {
    // Three rows contain no command, as the seed makes its first one at row 3. The history is
    // therefore not empty while the commands filter is.
    ASSERT_NO_FATAL_FAILURE(start([](const std::filesystem::path&) { seed_history(3); }, "Dark"));
    open("history");
    ASSERT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 3", 30s));
    ASSERT_TRUE(ui->click(By::css(".history-page [data-filter=commands]")));
    auto empty = ui->wait_for(
        "const e = document.querySelector('.history-page [data-empty=history]');"
        "return e ? e.innerText : null",
        30s);
    ASSERT_TRUE(empty) << empty.error().to_string();
    const std::string said = empty->get<std::string>();
    // Both halves matter: the filter's own message must be there and the first-run one must not,
    // as a page showing both would pass the first check alone.
    EXPECT_NE(said.find("No commands yet."), std::string::npos) << said;
    EXPECT_EQ(said.find("Nothing heard yet."), std::string::npos) << said;
    shoot("ui-history-no-commands-dark");
    // The theme changes while the empty state stays open, so the two screenshots show the same
    // state without filtering again.
    set_theme("Light");
    shoot("ui-history-no-commands-light");
    ASSERT_TRUE(ui->find(By::role("button", "Show all"), 30s));
    ASSERT_TRUE(ui->click(By::role("button", "Show all")));
    EXPECT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 3", 30s));
    // The button has to lead back through the filter itself. Rows alone could return while the
    // filter bar still marked the wrong choice.
    EXPECT_EQ(
        ui->attribute(By::css(".history-page [data-filter=all]"), "aria-pressed").value_or(""),
        "true");

    // The filter's words come from the language's table, in Arabic too.
    auto r = ui->invoke("get_settings");
    ASSERT_TRUE(r);
    json record = (*r)["ok"];
    record["ui_locale"] = "ar";
    ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
    ASSERT_TRUE(ui->wait_for("return document.documentElement.dir === 'rtl'", 30s));
    // "Show all" left the filter on all. Going through dictations to commands makes the empty
    // state appear again after the language change.
    ASSERT_TRUE(ui->click(By::css(".history-page [data-filter=dictations]")));
    ASSERT_TRUE(ui->click(By::css(".history-page [data-filter=commands]")));
    auto arabic = ui->wait_for(
        "const e = document.querySelector('.history-page [data-empty=history] h2');"
        "return e ? e.textContent.trim() : null",
        30s);
    ASSERT_TRUE(arabic);
    EXPECT_EQ(arabic->get<std::string>(), "لا أوامر بعد.");
    EXPECT_EQ(ui->read(By::css(".history-page [data-filter=commands]")).value_or(""), "الأوامر");
    EXPECT_EQ(ui->read(By::css("#history-title")).value_or(""), "السجل");
    EXPECT_EQ(ui->read(By::css(".history-page .page-head .sub")).value_or(""), "كل إملاء وكل أمر.");
    // The sidebar card words the fix in Arabic too, and the dictated (English)
    // text of a row keeps its own direction.
    EXPECT_TRUE(
        ui->wait_for("return ['أضف مفتاح API', 'لا يوجد ميكروفون'].includes("
                     "document.querySelector('.dictation .state')?.innerText.trim())",
                     30s))
        << ui->read(By::css(".dictation .state")).value_or("");
    // The shortcut's keys read left to right on the screen.
    EXPECT_EQ(run_js("return Array.from(document.querySelectorAll('.dictation .caps kbd'))"
                     ".sort((a, b) => a.getBoundingClientRect().left - "
                     "b.getBoundingClientRect().left).map((k) => k.textContent.trim()).join(' ')"),
              json("Ctrl Alt Space"));
    shoot("ui-history-no-commands-ar-light");
    ASSERT_TRUE(ui->click(By::css(".history-page [data-filter=all]")));
    // With dir="auto" the browser takes the direction from the text's first strong letter, so an
    // English dictation runs left to right inside the Arabic page.
    EXPECT_EQ(ui->attribute(By::css(".history-page .row .text"), "dir").value_or(""), "auto");
}

// Two things are checked on stored HTML: a note written straight into the database with scripts in
// it must show as text alone, and a note written in the editor must keep its formatting when a
// second program opens the same database.
TEST_F(LibraryPagesE2E, NotesKeepTheirHtmlThroughARestartAndStoredScriptsNeverRun) {
    // Declared before the first start and used by the second one, so the copied database outlives
    // the program it came from.
    TempDir keep;
    ASSERT_NO_FATAL_FAILURE(start([](const std::filesystem::path&) {
        auto conn = db::open_db();
        ASSERT_TRUE(conn);
        // The note skips the editor and goes straight into the database, so the pages that display
        // it have to deal with the raw HTML. Each of the four routes sets __pwned to its own
        // number, so a failure tells which one ran: 1 the paragraph's click, 2 the image error, 3
        // the script, 4 the link.
        auto hostile = models::entry_from_json(note_entry(
            "hostile-1", "Hostile",
            R"(<p onclick="window.__pwned=1">Plain words</p><img src="x" onerror="window.__pwned=2"><script>window.__pwned=3</script><a href="javascript:window.__pwned=4">bad link</a>)",
            false, 0));
        ASSERT_TRUE(hostile) << hostile.error().message();
        ASSERT_TRUE(db::create_entry(*conn, *hostile));
    }));

    // The hostile note shows as text on the board and in the editor.
    open("notes");
    // The script's text must not appear among the words, and the paragraph and the link are joined
    // by a space.
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-note-id=hostile-1] "
                     ".excerpt')?.textContent === 'Plain words bad link'",
                     20s));
    ASSERT_TRUE(ui->click(By::role("button", "Open note Hostile")));
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('.note-body')?.textContent.includes('Plain words')", 20s));
    // Routes 1 and 4 need a click, so the script clicks both elements if they are still there. It
    // then reports the marker along with a count of handlers, images, scripts and javascript links
    // left in the editor; both are needed, as leftover markup might not have run yet.
    auto pwned = ui->driver().execute(
        "document.querySelector('.note-body p')?.click(); document.querySelector('.note-body "
        "a')?.click();"
        "return [window.__pwned ?? null, document.querySelectorAll('.note-body [onclick], "
        ".note-body img, .note-body script, .note-body a[href^=javascript]').length]");
    ASSERT_TRUE(pwned);
    EXPECT_EQ((*pwned)[0], nullptr) << "stored HTML ran";
    EXPECT_EQ((*pwned)[1], 0);

    // A new note with bold, a list and a link, written with the keyboard.
    open("notes");
    ASSERT_TRUE(ui->click(By::role("button", "New Note")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('.note-body') !== null", 20s));
    shoot("ui-note-editor-empty-light");
    ASSERT_TRUE(ui->type(By::css("#note-title"), "Round trip"));
    auto body = ui->find(By::css(".note-body"));
    ASSERT_TRUE(body);
    ASSERT_TRUE(ui->driver().click(*body));
    // The chord switches bold on for the words that follow and off again before the list, so the
    // list items don't end up bold.
    ASSERT_TRUE(ui->driver().press_chord({kCtrl, "b"}));
    ASSERT_TRUE(ui->driver().send_keys(*body, "Bold start"));
    ASSERT_TRUE(ui->driver().press_chord({kCtrl, "b"}));
    // The "- " at the start of a line begins a list, and Enter opens the next item. The second
    // Enter at the end leaves the empty item and so the list, which is why two items are expected
    // after the restart and not three.
    ASSERT_TRUE(ui->driver().send_keys(
        *body, kEnter + "- first item" + kEnter + "second item" + kEnter + kEnter));
    ASSERT_TRUE(ui->driver().send_keys(*body, "/link"));
    // The menu has to be open before Enter is sent; otherwise Enter would break the line and not
    // choose the link.
    ASSERT_TRUE(ui->find(By::role("option")));
    ASSERT_TRUE(ui->driver().send_keys(*body, kEnter));
    ASSERT_TRUE(ui->type(By::label("Link URL"), "https://example.org/page" + kEnter));
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('.note-body "
                     "a[href=\"https://example.org/page\"]') !== null"));
    shoot("ui-note-editor-light");
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-page=notes]') !== null", 20s));

    // Stays empty when no note has that title, and the checks below then fail with an empty text
    // in their message.
    std::string saved_html;
    for (const auto& n : notes())
        if (n["title"] == "Round trip") saved_html = n["content"];
    EXPECT_NE(saved_html.find("<strong>Bold start</strong>"), std::string::npos) << saved_html;
    EXPECT_NE(saved_html.find("<ul>"), std::string::npos) << saved_html;
    EXPECT_NE(saved_html.find("first item"), std::string::npos) << saved_html;
    EXPECT_NE(saved_html.find(R"(href="https://example.org/page")"), std::string::npos)
        << saved_html;

    // Through a restart: the same data.db in a new program.
    // The database with its write-ahead log, as the stopped program leaves them.
    for (const char* name : {"data.db", "data.db-wal", "data.db-shm"})
        if (std::filesystem::exists(ui->data_dir() / name))
            std::filesystem::copy_file(ui->data_dir() / name, keep.path() / name);
    ui.reset();
    // The copies are put in place before the second program works with them, overwriting whatever
    // the new directory already holds under those names.
    ASSERT_NO_FATAL_FAILURE(start([&keep](const std::filesystem::path& dir) {
        for (const auto& f : std::filesystem::directory_iterator(keep.path()))
            std::filesystem::copy_file(f.path(), dir / f.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }));
    open("notes");
    ASSERT_TRUE(ui->click(By::role("button", "Open note Round trip")));
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('.note-body strong')?.textContent === 'Bold start'", 20s));
    // The same structure as before the restart, now read from the page: the two items typed above,
    // without the empty one that ended the list.
    EXPECT_TRUE(ui->wait_for("return document.querySelectorAll('.note-body ul li').length === 2"));
    EXPECT_TRUE(
        ui->wait_for("return document.querySelector('.note-body a')?.getAttribute('href') === "
                     "'https://example.org/page'"));
    tab_walk("note-detail");
}

// Dragging is checked twice over: by what the board shows before the drop, and by the order the
// program has stored afterwards. The second half covers the save that must be refused and the
// empty trash.
TEST_F(LibraryPagesE2E, BoardReorderIsSavedAndAnEmptyTitleAndBodyIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start([](const std::filesystem::path&) {
        auto conn = db::open_db();
        ASSERT_TRUE(conn);
        // The stored order is Alpha 0, Beta 1, Gamma 2, and none is pinned, so the first drag has
        // a known starting point and the second one an empty pinned zone.
        for (const auto& [id, title, pinned, order] :
             std::vector<std::tuple<std::string, std::string, bool, int>>{
                 {"n-a", "Alpha", false, 0},
                 {"n-b", "Beta", false, 1},
                 {"n-c", "Gamma", false, 2}}) {
            auto e = models::entry_from_json(
                note_entry(id, title, "<p>" + title + " body</p>", pinned, order));
            ASSERT_TRUE(e);
            ASSERT_TRUE(db::create_entry(*conn, *e));
        }
    }));
    open("notes");
    ASSERT_TRUE(ui->find(By::role("button", "Open note Gamma")));
    shoot("ui-notes-light");
    // Gamma before Alpha: a custom order, saved.
    auto dragged = ui->driver().execute_async(
        kDrag, {"[data-note-id=n-c] .note-card", "[data-note-id=n-a] .note-card", "before"});
    // An object means the drag went through. On trouble the script answers with a string such as
    // "missing" or "no target", which the message then prints.
    ASSERT_TRUE(dragged && dragged->is_object())
        << (dragged ? dragged->dump() : dragged.error().to_string());
    EXPECT_EQ((*dragged)["before"], "n-a") << dragged->dump();
    // Looks up a note's pinned state and position in the program's stored notes, fetching them
    // anew on each call so it can be polled. An unknown id gives false and -1, which no expected
    // value equals.
    auto order_of = [&](const std::string& id) {
        for (const auto& n : notes())
            if (n["id"] == id)
                return std::make_pair(n["is_pinned"].get<bool>(), n["note_order"].get<int>());
        return std::make_pair(false, -1);
    };
    // The drop returns before the order is stored, so the result is polled. Moving Gamma to the
    // front renumbers the others: Gamma 0, Alpha 1, Beta 2.
    ASSERT_TRUE(wait_until(
        [&] {
            return order_of("n-c").second == 0 && order_of("n-a").second == 1 &&
                   order_of("n-b").second == 2;
        },
        20s, 100ms))
        << notes().dump() << "\npage: "
        << ui->driver()
               .execute(
                   "return [document.querySelector('.notes-page .error-text')?.textContent, "
                   "Array.from(document.querySelectorAll('[data-note-id]')).map((c) => "
                   "c.dataset.noteId).join(',')]")
               .value_or(json())
               .dump();
    EXPECT_TRUE(ui->find(By::role("button", "Sort: Custom order")));
    // Beta onto the empty Pinned zone: pinned and numbered from 0.
    dragged = ui->driver().execute_async(
        kDrag, {"[data-note-id=n-b] .note-card", "[data-zone=pinned]", "end"});
    ASSERT_TRUE(dragged && dragged->is_object()) << (dragged ? dragged->dump() : "");
    EXPECT_EQ((*dragged)["zone"], "pinned") << dragged->dump();
    ASSERT_TRUE(wait_until([&] { return order_of("n-b") == std::make_pair(true, 0); }, 20s, 100ms))
        << notes().dump();
    // The zones number their notes separately: Beta is 0 among the pinned ones, while Gamma and
    // Alpha keep 0 and 1 in theirs.
    EXPECT_EQ(order_of("n-c"), std::make_pair(false, 0));
    EXPECT_EQ(order_of("n-a"), std::make_pair(false, 1));
    tab_walk("notes");

    // Empty title with empty paragraphs only: refused with the message.
    ASSERT_TRUE(ui->click(By::role("button", "New Note")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('.note-body') !== null", 20s));
    auto body = ui->find(By::css(".note-body"));
    ASSERT_TRUE(body);
    // Two presses leave empty paragraphs in the body, so its HTML may not be empty although it has
    // no words. The refusal has to look at the text.
    ASSERT_TRUE(ui->driver().send_keys(*body, kEnter + kEnter));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->find(By::text("Add a title or some note text before saving.")));
    // Still Alpha, Beta and Gamma: the refused note was not stored.
    EXPECT_EQ(notes().size(), 3u);

    // The scopes' empty states.
    open("notes");
    // The choice is set from a script, so the change event has to be sent by hand for the page to
    // notice it.
    ASSERT_TRUE(ui->driver().execute(
        "const s = document.querySelector('.notes-page select'); s.value = "
        "'trash'; s.dispatchEvent(new Event('change', {bubbles: true})); return true"));
    ASSERT_TRUE(ui->find(By::text("Trash is empty")));
    shoot("ui-notes-trash-empty-light");
    set_theme("Dark");
    shoot("ui-notes-trash-empty-dark");
    ASSERT_TRUE(ui->driver().execute(
        "const s = document.querySelector('.notes-page select'); s.value = "
        "'active'; s.dispatchEvent(new Event('change', {bubbles: true})); return true"));
    ASSERT_TRUE(ui->find(By::role("button", "Open note Gamma")));
    shoot("ui-notes-dark");
}

// The program starts with no seed, so both pages show their empty states first. The terms added
// then are counted exactly, which works because nothing else is in the store.
TEST_F(LibraryPagesE2E, DictionaryAddRemoveDuplicateAndSnippetRename) {
    ASSERT_NO_FATAL_FAILURE(start());
    open("dictionary");
    ASSERT_TRUE(ui->find(By::text("Your dictionary is empty")));
    shoot("ui-dictionary-empty-light");
    ASSERT_TRUE(ui->click(By::role("button", "New item")));
    ASSERT_TRUE(ui->type(By::label("Word or phrase"), "Kubernetes"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->find(By::role("button", "Delete Kubernetes")));
    // The same word again: the program's duplicate message, nothing added.
    ASSERT_TRUE(ui->click(By::role("button", "New item")));
    // Typed in lower case against the stored "Kubernetes", so the duplicate check has to ignore
    // case.
    ASSERT_TRUE(ui->type(By::label("Word or phrase"), "kubernetes"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->find(By::text("That word or phrase is already in your dictionary")));
    EXPECT_EQ(call("get_dictionary_entries").size(), 1u);
    ASSERT_TRUE(ui->click(By::role("button", "Cancel")));
    // A replacement rule, saved into the settings.
    ASSERT_TRUE(ui->click(By::role("button", "New item")));
    ASSERT_TRUE(ui->type(By::label("Word or phrase"), "gee pee tee"));
    ASSERT_TRUE(ui->type(By::label("Replace with"), "GPT"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    // Rules are kept in the settings and not among the dictionary entries, so the saved settings
    // are polled until the rule arrives. A stored rule must not carry a "cid" key.
    ASSERT_TRUE(wait_until(
        [&] {
            auto rules = ui->saved_settings()["formatting"]["custom_rules"];
            return rules.is_array() && rules.size() == 1 && rules[0]["replacement"] == "GPT" &&
                   !rules[0].contains("cid");
        },
        20s, 100ms))
        << ui->saved_settings()["formatting"].dump();
    shoot("ui-dictionary-light");
    tab_walk("dictionary");
    set_theme("Dark");
    shoot("ui-dictionary-dark");
    ASSERT_TRUE(ui->click(By::role("button", "Delete Kubernetes")));
    // The delete is checked against the program's own list, since a row that vanished from the
    // page would not prove that the entry is gone.
    ASSERT_TRUE(wait_until([&] { return call("get_dictionary_entries").empty(); }, 20s, 100ms));

    // Snippets: add, rename (the old trigger gone, the new one kept), search.
    open("snippets");
    ASSERT_TRUE(ui->find(By::text("No snippets yet")));
    shoot("ui-snippets-empty-dark");
    ASSERT_TRUE(ui->click(By::role("button", "New Snippet")));
    // Saving the untouched form first shows the refusal, and the form stays open to be filled in
    // by the next steps.
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->find(By::text("Trigger and expansion are both required.")));
    ASSERT_TRUE(ui->type(By::label("Trigger"), "my address"));
    ASSERT_TRUE(ui->type(By::label("Expansion"), "1 Main Street"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->click(By::role("button", "Edit my address")));
    // The field still holds "my address" and typing adds to it, so it is cleared first, with an
    // input event so that the page knows.
    ASSERT_TRUE(ui->driver().execute(
        "const i = document.querySelector('.snippets-page input[type=text]'); i.value = ''; "
        "i.dispatchEvent(new Event('input', {bubbles: true})); return true"));
    ASSERT_TRUE(ui->type(By::label("Trigger"), "home address"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->find(By::role("button", "Edit home address")));
    auto snippets = call("get_snippets");
    // One snippet, not two: the rename must change the stored one and not add another beside it.
    // The expansion was not touched and has to survive.
    ASSERT_EQ(snippets.size(), 1u) << snippets.dump();
    EXPECT_EQ(snippets[0]["trigger"], "home address");
    EXPECT_EQ(snippets[0]["expansion"], "1 Main Street");
    shoot("ui-snippets-dark");
    ASSERT_TRUE(ui->type(By::css("#snippet-search"), "nothing like it"));
    ASSERT_TRUE(ui->find(By::text("No snippets match your search")));
    // The theme changes while the search still hides the snippet; the search is cleared
    // afterwards, so the light screenshot and the walk cover the filled list.
    set_theme("Light");
    ASSERT_TRUE(
        ui->driver().execute("const i = document.querySelector('#snippet-search'); i.value = ''; "
                             "i.dispatchEvent(new Event('input', {bubbles: true})); return true"));
    shoot("ui-snippets-light");
    tab_walk("snippets");
}

// What a new user types is kept, and what they delete is gone: a snippet
// trigger that exists is replaced only when they say so, an entry deleted
// from its detail page leaves the list that stayed open, and the product's
// own name is refused for what it is, not as a duplicate.
TEST_F(LibraryPagesE2E, SnippetClashesAskDeletedEntriesLeaveAndOrvelIsRefusedTruly) {
    // Three dictations for the history part below. The snippets and the dictionary start empty, so
    // the counts there are exact.
    ASSERT_NO_FATAL_FAILURE(start([](const std::filesystem::path&) { seed_history(3); }));

    open("snippets");
    ASSERT_TRUE(ui->click(By::role("button", "New Snippet")));
    ASSERT_TRUE(ui->type(By::label("Trigger"), "brb"));
    ASSERT_TRUE(ui->type(By::label("Expansion"), "be right back"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->find(By::role("button", "Edit brb")));
    // A new snippet under the same trigger (another letter case) asks first.
    ASSERT_TRUE(ui->click(By::role("button", "New Snippet")));
    ASSERT_TRUE(ui->type(By::label("Trigger"), "BRB"));
    ASSERT_TRUE(ui->type(By::label("Expansion"), "bathroom break"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    // The question quotes the trigger as it is stored, "brb", and not as it was typed, "BRB".
    ASSERT_TRUE(ui->find(By::text(
        "A snippet with the trigger \u201cbrb\u201d already exists. Replace its expansion?")));
    ASSERT_TRUE(ui->screenshot("ui-snippets-replace-question-light.png"));
    // The button that is not the primary one declines. The first expansion has to be unchanged
    // after that.
    ASSERT_TRUE(ui->click(By::css("[role=alertdialog] button:not(.primary)")));
    auto kept = call("get_snippets");
    ASSERT_EQ(kept.size(), 1u) << kept.dump();
    EXPECT_EQ(kept[0]["expansion"], "be right back");
    // The editor keeps what was typed; saving again and saying yes replaces.
    EXPECT_EQ(ui->attribute(By::label("Trigger"), "value").value_or(""), "BRB");
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->click(By::role("button", "Replace")));
    // The size is checked along with the text, so a second snippet under the other letter case
    // would not pass for a replacement.
    ASSERT_TRUE(wait_until(
        [&] {
            auto now = call("get_snippets");
            return now.size() == 1 && now[0]["expansion"] == "bathroom break";
        },
        20s, 100ms))
        << call("get_snippets").dump();

    // History: the list stays mounted behind the entry; a delete there drops the row.
    open("history");
    ASSERT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 3", 30s));
    ASSERT_TRUE(ui->click(By::css(".history-page .row .row-main")));
    ASSERT_TRUE(ui->find(By::role("button", "Delete from history"), 20s));
    ASSERT_TRUE(ui->click(By::role("button", "Delete from history")));
    ASSERT_TRUE(ui->click(By::role("button", "Delete")));
    // The list stays in the document while the entry is open, merely hidden, so finding
    // .history-page alone would prove nothing. It has to be shown again.
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('.history-page:not([hidden])') !== null", 20s));
    EXPECT_TRUE(
        ui->wait_for("return document.querySelectorAll('.history-page .row').length === 2", 10s))
        << "the deleted entry is still listed";
    // The program's own history agrees with the page: two of the three entries are left.
    EXPECT_EQ(call("get_history", {{"limit", 100}, {"offset", 0}}).size(), 2u);
    shoot("ui-history-after-delete-light");

    // An empty dictionary refuses "Orvel" without claiming it is already there.
    open("dictionary");
    ASSERT_TRUE(ui->find(By::text("Your dictionary is empty")));
    ASSERT_TRUE(ui->click(By::role("button", "New item")));
    ASSERT_TRUE(ui->type(By::label("Word or phrase"), "Orvel"));
    ASSERT_TRUE(ui->click(By::role("button", "Save")));
    ASSERT_TRUE(ui->find(
        By::text("Orvel always recognises its own name, so it needs no dictionary entry")));
    // The absence is checked only after the right message has appeared, so it can't pass just
    // because no message was there yet.
    EXPECT_TRUE(ui->shows_none(By::text("That word or phrase is already in your dictionary")));
    shoot("ui-dictionary-own-name-light");
    set_theme("Dark");
    shoot("ui-dictionary-own-name-dark");
}

// With nothing seeded, each page is checked in its empty state, along with a detail page whose
// entry does not exist. The loop ends on the dark theme, which the Arabic part after it keeps.
TEST_F(LibraryPagesE2E, EmptyOverviewAndHistoryInBothThemes) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const std::string theme : {"Light", "Dark"}) {
        set_theme(theme);
        const std::string t = theme == "Light" ? "light" : "dark";
        open("home");
        ASSERT_TRUE(ui->find(By::text("Just talk.")));
        ASSERT_TRUE(
            ui->find(By::text("Press your hotkey and speak to create your first transcription.")));
        ASSERT_TRUE(ui->find(By::text("Nothing due today")));
        shoot("ui-home-empty-" + t);
        // One walk is enough, as the theme changes colours and not the controls.
        if (theme == "Light") tab_walk("home");
        open("history");
        ASSERT_TRUE(ui->find(By::text("Nothing heard yet.")));
        shoot("ui-history-empty-" + t);
        // An id that matches no entry, so the page has to say so and not stay blank or keep
        // loading.
        open("history-detail", "no-such-id");
        ASSERT_TRUE(ui->find(By::text("This dictation could not be found.")));
        shoot("ui-history-detail-missing-" + t);
        open("notes");
        ASSERT_TRUE(ui->find(By::text("No notes yet")));
        shoot("ui-notes-empty-" + t);
    }

    // In Arabic the overview's texts come from its table, and its numbers
    // keep their place in the right-to-left sentences.
    auto r = ui->invoke("get_settings");
    ASSERT_TRUE(r);
    json record = (*r)["ok"];
    record["ui_locale"] = "ar";
    ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
    ASSERT_TRUE(ui->wait_for("return document.documentElement.dir === 'rtl'", 20s));
    open("home");
    ASSERT_TRUE(ui->find(By::text("تكلّم فحسب.")));
    EXPECT_EQ(ui->read(By::css(".home-page .page-head .sub")).value_or(""), "أسبوعك، مكتوبًا.");
    EXPECT_EQ(ui->read(By::css(".home-page .head-actions [aria-pressed=true]")).value_or(""),
              "7 أيام");
    EXPECT_EQ(ui->read(By::css("#t-saved")).value_or(""), "الوقت الموفَّر");
    // "0 min" reads as written, not "min 0".
    EXPECT_EQ(run_js("const b = document.querySelector('[data-testid=time-saved] bdi');"
                     "return b ? getComputedStyle(b).direction : null"),
              json("ltr"));
    // No English sentence is left on the page (product names and units aside).
    // The secondary insights too.
    ASSERT_TRUE(ui->click(By::role("button", "عرض مؤشرات إضافية")));
    ASSERT_TRUE(ui->find(By::css("#t-activity"), 20s));
    EXPECT_EQ(ui->read(By::css("#t-activity")).value_or(""), "أنماط النشاط");
    // Compared with an empty list and not just tested for emptiness, so a failure prints the
    // phrases that were left.
    const auto english = ui->english_phrases(".home-page");
    ASSERT_TRUE(english) << english.error().to_string();
    EXPECT_EQ(*english, std::vector<std::string>()) << json(*english).dump();
    shoot("ui-home-empty-ar-dark");
}

// The notes board, the note editor with its menus, the dictionary and
// snippets with their editors and questions read wholly in French, Spanish
// and Arabic: no English left but what the user wrote and the product's name,
// counts in the language's own plural, and the user's text kept left to right
// inside the Arabic page.
TEST_F(LibraryPagesE2E, LibraryPagesSpeakFrenchSpanishAndArabic) {
    // Taken before the start and stored as Gamma's reminder, so the card should read as due today.
    // The lambda below copies it.
    const std::string now = format_rfc3339(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
        UtcSuffix::Z);
    ASSERT_NO_FATAL_FAILURE(start([now](const std::filesystem::path&) {
        auto conn = db::open_db();
        ASSERT_TRUE(conn);
        // Three notes for three places: Gamma is pinned and has a label and a reminder, Delta is
        // plain, and Omega is in the trash. That makes two active notes, the count the scope menu
        // must show, and none in the archive.
        auto gamma = note_entry("n-gamma", "Gamma", "<p>Buy milk and bread</p>", true, 0);
        gamma["tags"] = {"travail"};
        gamma["reminder_at"] = now;
        auto delta = note_entry("n-delta", "Delta", "<p>Call the bank later</p>", false, 0);
        auto omega = note_entry("n-omega", "Omega", "<p>Old shopping list</p>", false, 0);
        omega["deleted_at"] = "2026-01-03T10:00:00Z";
        for (const auto& j : {gamma, delta, omega}) {
            auto e = models::entry_from_json(j);
            ASSERT_TRUE(e) << e.error().message();
            ASSERT_TRUE(db::create_entry(*conn, *e));
        }
    }));
    // These go through the running program, and one of each is enough for the lists to have a row.
    // The rounds below must leave them in place.
    call("add_dictionary_entry", {{"term", "Kubernetes"}});
    call("add_snippet", {{"trigger", "brb"}, {"expansion", "be right back"}});
    {
        json record = call("get_settings");
        // One rule is enabled and one is not, so the page has both states to put into words.
        record["formatting"]["custom_rules"] = {
            {{"pattern", "gpt"}, {"replacement", "GPT"}, {"enabled", true}, {"is_regex", false}},
            {{"pattern", "orvell"},
             {"replacement", "Orvel"},
             {"enabled", false},
             {"is_regex", false}}};
        call("save_settings", {{"newConfig", record}});
    }
    // French and Spanish are written in Latin letters too: there a phrase is
    // English when the page showed it in English. In Arabic every Latin
    // phrase is left over.
    const std::vector<std::string> allowed = {"Orvel"};
    // Filled during the English round and compared against in the later ones, so English has to
    // stay first in the list of languages. Otherwise French and Spanish would have nothing to be
    // checked against.
    std::set<std::string> english_seen;
    std::string locale = "en";
    // Collects the English phrases within the scope. The English round just remembers them; later
    // rounds expect none of them to be left. It reads locale by reference, so the loop must set
    // locale before calling it.
    auto no_english = [&](const std::string& scope, const std::string& where) {
        auto phrases = ui->english_phrases(scope, allowed);
        ASSERT_TRUE(phrases) << where << ": " << phrases.error().to_string();
        if (locale == "en") english_seen.insert(phrases->begin(), phrases->end());
        const auto left = locale == "en" ? std::vector<std::string>()
                                         : still_english(locale, *phrases, english_seen);
        EXPECT_EQ(left, std::vector<std::string>()) << where << ": " << json(left).dump();
    };
    auto read = [&](const std::string& css) { return ui->read(By::css(css)).value_or("<none>"); };
    // Switches the board between active, archived and trash through its select, with the change
    // event that a script's assignment does not fire.
    auto set_scope = [&](const std::string& scope) {
        ASSERT_TRUE(run_js(
            fmt::format("const s = document.querySelector('.notes-page select'); s.value = '{}';"
                        "s.dispatchEvent(new Event('change', {{bubbles: true}})); return true",
                        scope)));
    };

    // The expected texts of one language. The table below fills them by position, so a new member
    // needs a value in the same place in each row.
    struct Lang {
        std::string code, theme;
        std::string notes, active_option, archived_empty, today, cancel;
        std::string dictionary, need_term, snippets, required, ask_delete;
    };
    // The second text checks the plural as well: with two notes Arabic uses its dual form, a
    // single word with no digit. "Today, " ends with its comma and space because the reminder's
    // time follows it.
    const std::vector<Lang> langs = {
        {"en", "Light", "Notes", "Notes, 2 notes", "No archived notes", "Today, ", "Cancel",
         "Dictionary", "Enter a word or phrase.", "Snippets",
         "Trigger and expansion are both required.", "Delete this snippet?"},
        {"fr", "Light", "Notes", "Notes, 2 notes", "Aucune note archivée", "Aujourd\u2019hui, ",
         "Annuler", "Dictionnaire", "Saisissez un mot ou une expression.", "Extraits",
         "Le déclencheur et le texte inséré sont obligatoires.", "Supprimer cet extrait ?"},
        {"es", "Light", "Notas", "Notas, 2 notas", "No hay notas archivadas", "Hoy, ", "Cancelar",
         "Diccionario", "Escribe una palabra o frase.", "Fragmentos",
         "El activador y el texto son obligatorios.", "¿Eliminar este fragmento?"},
        {"ar", "Dark", "الملاحظات", "الملاحظات، ملاحظتان", "لا ملاحظات مؤرشفة", "اليوم، ", "إلغاء",
         "القاموس", "أدخل كلمة أو عبارة.", "المقتطفات",
         "عبارة التشغيل والنص الموسَّع مطلوبان كلاهما.", "حذف هذا المقتطف؟"},
    };
    for (const auto& lang : langs) {
        SCOPED_TRACE(lang.code);
        // The locale is set before any check of this round, since no_english decides by it whether
        // to remember phrases or to compare them.
        locale = lang.code;
        ASSERT_TRUE(ui->use_locale(lang.code));
        set_theme(lang.theme);
        const std::string shot =
            "ui-library-" + lang.code + "-" + (lang.theme == "Dark" ? "dark" : "light");

        // The board: both zones, a card's label and reminder, the label filter.
        open("notes");
        ASSERT_TRUE(ui->find(By::css("[data-note-id=n-delta]"), 20s));
        // The menu's text gains its space when the count is added, as in "Notes, 2 notes". Reading
        // it earlier could find the bare name.
        ASSERT_TRUE(
            ui->wait_for("return document.querySelector('.notes-page "
                         "option[value=active]')?.textContent.includes(' ')"));
        EXPECT_EQ(read("#notes-title"), lang.notes);
        EXPECT_EQ(
            run_js("return document.querySelector('.notes-page option[value=active]').textContent"),
            json(lang.active_option));
        // Today's reminder reads as today (unless midnight passed since the seeding).
        const json reminder = run_js(
            "const c = Array.from(document.querySelectorAll('[data-note-id=n-gamma] .chip-tag'))"
            ".find((e) => e.querySelector('svg')); return c ? c.textContent.trim() : null");
        // The browser compares the days in its own time zone, the one the card uses for its words,
        // so the check is skipped if the day has changed since the seeding.
        const json same_day = run_js(
            fmt::format("return new Date('{}').toDateString() === new Date().toDateString()", now));
        if (same_day == json(true)) {
            // rfind with position 0 tests for a prefix: it gives 0 when the text starts with the
            // word for today. A chip that was not found counts as 1 and so fails.
            EXPECT_EQ(reminder.is_string() ? reminder.get<std::string>().rfind(lang.today, 0) : 1,
                      0u)
                << reminder.dump();
        }
        // Each card keeps its own place: none runs into the next one or the
        // next zone, whatever the length of its texts.
        EXPECT_EQ(run_js(kCardOverlaps), json::array());
        shoot(shot + "-notes");
        no_english(".notes-page", "board");
        ASSERT_TRUE(ui->click(By::css(".notes-page .label-filter > button")));
        ASSERT_TRUE(ui->find(By::css(".notes-page .popover")));
        no_english(".notes-page", "label filter");
        // Gamma's label is the one in the list, so ticking it makes the button show "(1)".
        ASSERT_TRUE(ui->click(By::css(".notes-page .popover input[type=checkbox]")));
        ASSERT_TRUE(
            ui->wait_for("return document.querySelector('.notes-page .label-filter > "
                         "button').textContent.includes('(1)')"));
        no_english(".notes-page", "label filter on");
        // The filter is cleared and its popover closed again, as Delta has no label and its card
        // is needed for the next step.
        ASSERT_TRUE(ui->click(By::css(".notes-page .popover .btn")));
        ASSERT_TRUE(ui->click(By::css(".notes-page .label-filter > button")));
        // A card's question.
        ASSERT_TRUE(ui->click(By::css("[data-note-id=n-delta] .card-actions button:last-child")));
        ASSERT_TRUE(ui->find(By::css("[role=alertdialog]")));
        EXPECT_EQ(read("[role=alertdialog] .buttons .btn:not(.primary)"), lang.cancel);
        no_english(".notes-page", "trash question");
        // Declined, so Delta is still there for the next language.
        ASSERT_TRUE(ui->click(By::css("[role=alertdialog] .buttons .btn:not(.primary)")));
        // The archive's empty state, and the trash with its own actions.
        set_scope("archived");
        ASSERT_TRUE(ui->find(By::css(".notes-page [data-empty=notes]")));
        EXPECT_EQ(read(".notes-page [data-empty=notes] h2"), lang.archived_empty);
        no_english(".notes-page", "archive");
        set_scope("trash");
        ASSERT_TRUE(ui->find(By::css("[data-note-id=n-omega]")));
        no_english(".notes-page", "trash");
        // The question is opened and declined. Saying yes would remove Omega, and the next round
        // would find an empty trash.
        ASSERT_TRUE(ui->click(By::css(".notes-page .head-actions .btn.danger")));
        ASSERT_TRUE(ui->find(By::css("[role=alertdialog]")));
        no_english(".notes-page", "empty trash question");
        ASSERT_TRUE(ui->click(By::css("[role=alertdialog] .buttons .btn:not(.primary)")));
        // Back to the active notes, so the board is left as this round found it.
        set_scope("active");

        // The editor: options, colours, labels, the slash menu and the link box.
        open("note-detail", "n-gamma");
        ASSERT_TRUE(ui->wait_for("return document.querySelector('.note-body') !== null", 20s));
        ASSERT_TRUE(ui->click(By::css(".editor-page .options .opt .btn[aria-expanded]")));
        ASSERT_TRUE(ui->find(By::css(".editor-page .colors")));
        shoot(shot + "-editor");
        EXPECT_EQ(run_js("return getComputedStyle(document.querySelector('.editor-page "
                         "input[type=datetime-local]')).direction"),
                  json("ltr"));
        no_english(".editor-page", "editor");
        auto body = ui->find(By::css(".note-body"));
        ASSERT_TRUE(body);
        ASSERT_TRUE(ui->driver().click(*body));
        // The space parts the slash from Gamma's text, so that it starts a new word and opens the
        // menu.
        ASSERT_TRUE(ui->driver().send_keys(*body, " /"));
        ASSERT_TRUE(ui->find(By::css(".editor-page .slash")));
        EXPECT_EQ(run_js("return document.querySelectorAll('.editor-page .slash li').length"),
                  json(13));
        no_english(".editor-page", "slash menu");
        ASSERT_TRUE(ui->screenshot(shot + "-slash-menu.png"));
        // The menu opens inside the editor, whichever way the page runs.
        EXPECT_EQ(run_js("const m = document.querySelector('.editor-page .slash')"
                         ".getBoundingClientRect(); const e = document.querySelector('.editor-page "
                         ".sheet').getBoundingClientRect(); return m.left >= e.left && m.right <= "
                         "e.right"),
                  json(true));
        ASSERT_TRUE(ui->driver().press_keys({"\xEE\x80\x93"}));  // arrow up: the last, Link
        ASSERT_TRUE(ui->driver().press_keys({kEnter}));
        ASSERT_TRUE(ui->find(By::css(".editor-page .link-ask input")));
        no_english(".editor-page", "link box");
        EXPECT_EQ(
            run_js("return getComputedStyle(document.querySelector('.link-ask input')).direction"),
            json("ltr"));
        // The link box is closed without a link. The next line opens the page with no target,
        // which gives an empty note to test the refusal on.
        ASSERT_TRUE(ui->click(By::css(".editor-page .link-ask .btn:not(.primary)")));
        open("note-detail");
        ASSERT_TRUE(ui->wait_for("return document.querySelector('.note-body') !== null", 20s));
        ASSERT_TRUE(ui->click(By::css(".editor-page .head-actions .btn.primary")));
        ASSERT_TRUE(ui->find(By::css(".editor-page .error-text")));
        no_english(".editor-page", "empty note refused");

        // The dictionary with its editor and its refusal of an empty word.
        open("dictionary");
        ASSERT_TRUE(ui->find(By::css(".dictionary-page .items li")));
        EXPECT_EQ(read("#dictionary-title"), lang.dictionary);
        ASSERT_TRUE(ui->click(By::css(".dictionary-page .head-actions .btn.primary")));
        // Just the replacement is filled in. That brings up its hint, a text that must be
        // translated as well, and leaves the word empty for the refusal below.
        ASSERT_TRUE(ui->type(By::css("#dictionary-replacement"), "x"));
        ASSERT_TRUE(ui->find(By::css("#dictionary-replacement-hint:not(:empty)")));
        ASSERT_TRUE(ui->click(By::css(".dictionary-page .editor [type=submit]")));
        ASSERT_TRUE(ui->find(By::css(".dictionary-page .editor .error-text")));
        EXPECT_EQ(read(".dictionary-page .editor .error-text"), lang.need_term);
        shoot(shot + "-dictionary");
        no_english(".dictionary-page", "dictionary");
        if (lang.code == "ar") {
            // "gpt → GPT" keeps its reading order inside the right-to-left page.
            EXPECT_EQ(run_js("return getComputedStyle(document.querySelector('.dictionary-page "
                             ".pattern')).direction"),
                      json("ltr"));
        }
        ASSERT_TRUE(ui->click(By::css(".dictionary-page .editor .btn:not(.primary)")));

        // Snippets: the help, the editor's refusal, the delete question.
        open("snippets");
        // Buttons are found by their place and style in this test, since their names differ from
        // one language to the next.
        ASSERT_TRUE(ui->find(By::css(".snippets-page .snippets li")));
        EXPECT_EQ(read("#snippets-title"), lang.snippets);
        ASSERT_TRUE(ui->click(By::css(".snippets-page .head-actions .btn:not(.primary)")));
        ASSERT_TRUE(ui->click(By::css(".snippets-page .head-actions .btn.primary")));
        ASSERT_TRUE(ui->click(By::css(".snippets-page .editor [type=submit]")));
        ASSERT_TRUE(ui->find(By::css(".snippets-page .editor .error-text")));
        EXPECT_EQ(read(".snippets-page .editor .error-text"), lang.required);
        shoot(shot + "-snippets");
        no_english(".snippets-page", "snippets");
        ASSERT_TRUE(ui->click(By::css(".snippets-page .snippets .btn.danger")));
        ASSERT_TRUE(ui->find(By::css("[role=alertdialog]")));
        EXPECT_EQ(read("#lib-confirm-text"), lang.ask_delete);
        no_english(".snippets-page", "delete question");
        // Declined here too; the count after the loop relies on the snippet surviving each round.
        ASSERT_TRUE(ui->click(By::css("[role=alertdialog] .buttons .btn:not(.primary)")));
        // The text matches neither "brb" nor "be right back", so the page shows its message for a
        // search without results.
        ASSERT_TRUE(ui->type(By::css("#snippet-search"), "zzz"));
        ASSERT_TRUE(ui->find(By::css(".snippets-page [data-empty=snippets]")));
        no_english(".snippets-page", "no match");
        // The search is cleared, so the snippet is listed again and the next round does not begin
        // with a filtered page.
        ASSERT_TRUE(
            run_js("const i = document.querySelector('#snippet-search'); i.value = '';"
                   "i.dispatchEvent(new Event('input', {bubbles: true})); return true"));
    }
    // After four rounds that opened the delete question and declined it, the one snippet must
    // still be stored.
    EXPECT_EQ(call("get_snippets").size(), 1u);
}

}  // namespace
}  // namespace orvel::test
