// The pill applet page and a history entry in the real program, read in
// French, Spanish and Arabic: no English phrase left on the page, its chip
// preview in every state, the latency chart of the history list and the
// entry's own page (kinds, slices, polish notes, context, facts); numbers
// with units keep left-to-right order in Arabic.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "history/history.hpp"
#include "history/recording.hpp"
#include "peers/program_ui.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Names that stay as they are in every language: products, providers, models.
const std::vector<std::string> kKeptNames = {
    "Orvel Dictation", "Orvel", "Xfce",        "COSMIC",          "GNOME", "Groq",
    "OpenAI",          "STT",   "gpt-4o-mini", "whisper-large-v3"};

// A second of a quiet tone, so the entry has a recording to play.
std::vector<float> quiet_tone() {
    // The length here, the divisor in the sine and the rate handed to recording::save have to
    // agree: 16000 samples at 16000 per second make one second, which holds 330 whole cycles at a
    // tenth of full scale.
    std::vector<float> s(16000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 330 * double(i) / 16000.0));
    return s;
}

// A command and then a polished dictation with context, one source empty.
void seed_two_takes() {
    // Saved first on purpose: the test later opens the first row of the history list and expects
    // the dictation there, not this command.
    history::SaveRequest command;
    command.text = "Summary of the meeting notes";
    command.meta.stt_provider = "groq";
    command.meta.session_mode = "command";
    command.meta.word_count = 5;
    command.meta.stt_latency_ms = 380;
    command.meta.pipeline_timing =
        R"({"v":1,"stt_ms":380,"stt":{"provider":"groq"},"context_ms":30,"llm_ms":900,"insert_ms":15,"llm":{"provider":"openai","model":"gpt-4o-mini"}})";
    command.duration_ms = 2500;
    command.target_app = "gedit";
    // A failed ASSERT leaves only this function, so the dictation below would not be saved either.
    ASSERT_TRUE(history::save_transcription(command));

    // The figures agree with each other: seven words in the text, and 420 ms both in
    // stt_latency_ms and as stt_ms in the timing. The raw text differs from the final one only in
    // its capitals and the full stop.
    history::SaveRequest take;
    take.text = "Please send the quarterly report by Friday.";
    take.meta.stt_provider = "groq";
    take.meta.dictation_language = "en";
    take.meta.word_count = 7;
    take.meta.stt_latency_ms = 420;
    take.meta.raw_stt = "please send the quarterly report by friday";
    take.meta.improve_active = true;
    take.meta.auto_activated = true;
    take.meta.fidelity_flag = true;
    take.meta.context_sources =
        R"([{"id":"selection","text":"Quarterly report draft"},{"id":"clipboard","text":""}])";
    take.meta.pipeline_timing =
        R"({"v":1,"stt_ms":420,"stt":{"provider":"groq","model":"whisper-large-v3"},"mic_open_ms":40,"context_ms":25,"llm_ms":650,"insert_ms":12,"polish":"kept","llm_kept":true,"llm":{"provider":"openai","model":"gpt-4o-mini"},"stt_edits":["press_enter_stripped"]})";
    take.duration_ms = 3000;
    take.target_app = "firefox";
    auto id = history::save_transcription(take);
    ASSERT_TRUE(id) << id.error().message();
    // The recording is tied to the entry by the id just returned, so it can only be saved after
    // it. The test waits for a player on the entry's page, which needs this sound.
    ASSERT_TRUE(history::recording::save(*id, quiet_tone(), 16000, false));
}

// Holds one running program and the English phrases read from it. The English pass has to run
// before French and Spanish, because read_view fills english_seen in that pass and compares
// against it in the later ones.
class PillHistoryLanguagesE2E : public ::testing::Test {
protected:
    // Call it inside ASSERT_NO_FATAL_FAILURE: a failed ASSERT returns from here alone and leaves
    // ui null, and the other helpers use ui without a check.
    void start() {
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = {{"onboarding_complete", true}, {"theme_preference", "Light"}};
        options.prepare_data = [](const std::filesystem::path&) { seed_two_takes(); };
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
    }

    void open(const std::string& page) {
        auto r = ui->show_page(page);
        ASSERT_TRUE(r) << page << ": " << r.error().to_string();
    }

    // French and Spanish share their letters with English, so a phrase the
    // English page showed is what must not stay there; in Arabic no Latin
    // phrase may stay at all. English views are read first, in the same state.
    void read_view(const std::string& locale, const std::string& scope, const std::string& where) {
        auto found = ui->english_phrases(scope, kKeptNames);
        ASSERT_TRUE(found) << where << ": " << found.error().to_string();
        // The English pass only collects and judges nothing. The set grows over all views, so a
        // phrase seen on the pill page also counts when a history view is read in French.
        if (locale == "en") {
            english_seen.insert(found->begin(), found->end());
            return;
        }
        const auto left = still_english(locale, *found, english_seen);
        // An EXPECT, so leftovers in one view are listed and the remaining views and languages are
        // still read.
        EXPECT_TRUE(left.empty()) << where << " (" << locale << "): " << json(left).dump();
    }

    // A failed script marks the test as failed but gives null instead of stopping, so callers
    // check the type of the result before using it.
    json run(const std::string& script, json args = json::array()) {
        auto r = ui->driver().execute(script, std::move(args));
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : json();
    }

    std::string text_of(const std::string& css) {
        auto r = run("return document.querySelector(arguments[0])?.textContent.trim() ?? null",
                     json::array({css}));
        return r.is_string() ? r.get<std::string>() : std::string("<none>");
    }

    // Asks for the computed style, so a direction inherited from a parent or set by a style sheet
    // counts as well as one set on the element itself.
    std::string direction_of(const std::string& css) {
        auto r =
            run("const e = document.querySelector(arguments[0]);"
                "return e ? getComputedStyle(e).direction : null",
                json::array({css}));
        return r.is_string() ? r.get<std::string>() : std::string("<none>");
    }

    std::set<std::string> english_seen;
    std::unique_ptr<ProgramUi> ui;
};

TEST_F(PillHistoryLanguagesE2E, PillPageAndHistoryEntryReadWholeInFrenchSpanishAndArabic) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Language {
        std::string locale, pill_title, waveform, entry_kind, transcript, chart, not_found;
    };
    // English must stay first, since its pass supplies the phrases that the French and Spanish
    // ones are checked against. The rows are filled by position, in the order the fields of
    // Language are declared.
    const std::vector<Language> languages = {
        {"en", "Pill Applet", "Waveform style", "Dictation session", "Transcript",
         "Latency measurement", "This dictation could not be found."},
        {"fr", "Applet pastille", "Style de l’onde", "Session de dictée", "Transcription",
         "Mesure de la latence", "Cette dictée est introuvable."},
        {"es", "Applet de píldora", "Estilo de la onda", "Sesión de dictado", "Transcripción",
         "Medición de la latencia", "No se encontró este dictado."},
        {"ar", "تطبيق الكبسولة", "نمط الموجة", "جلسة إملاء", "النص", "قياس زمن الاستجابة",
         "تعذّر العثور على هذا الإملاء."},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.locale);
        ASSERT_TRUE(ui->use_locale(l.locale));
        // The dark theme is never switched back, which works because Arabic is the last turn. A
        // language added after it would be shown dark while its screenshots were named light.
        if (l.locale == "ar") {
            ASSERT_TRUE(ui->use_theme("Dark"));
        }
        const std::string theme = l.locale == "ar" ? "dark" : "light";

        ASSERT_NO_FATAL_FAILURE(open("pill"));
        EXPECT_EQ(text_of("[data-page=pill] h1"), l.pill_title);
        EXPECT_EQ(text_of("[data-page=pill] .styles legend"), l.waveform);
        read_view(l.locale, "[data-page=pill]", "pill page");
        // Every preview state's chip text and name.
        const json count = run("return document.querySelectorAll('.states button').length");
        const int states = count.is_number() ? count.get<int>() : 0;
        // Without this a page that drew no state buttons, or a failed count that became 0, would
        // skip the loop and pass without reading a chip.
        ASSERT_GT(states, 0);
        for (int i = 0; i < states; ++i) {
            run("document.querySelectorAll('.states button')[arguments[0]].click()",
                json::array({i}));
            // The click only asks for the state. Reading before the button reports itself checked
            // could still see the chip of the previous one.
            ASSERT_TRUE(ui->wait_for(
                fmt::format("return document.querySelectorAll('.states button')[{}].getAttribute("
                            "'aria-checked') === 'true'",
                            i)));
            read_view(l.locale, "[data-page=pill] .stage", fmt::format("chip state {}", i));
        }
        if (l.locale == "ar") {
            EXPECT_EQ(direction_of("output[for=chip-size]"), "ltr");
        }
        ASSERT_TRUE(ui->screenshot("ui-pill-" + l.locale + "-" + theme + ".png"));

        ASSERT_NO_FATAL_FAILURE(open("history"));
        // The wait comes first because text_of and read_view take the page as it is at that
        // moment.
        ASSERT_TRUE(ui->find(By::css(".latency #latency-title"), 20s));
        EXPECT_EQ(text_of(".latency #latency-title"), l.chart);
        read_view(l.locale, ".history-page .latency", "latency chart");

        ASSERT_TRUE(ui->click(By::css(".history-page .row .row-main")));
        // The words tell the two seeded entries apart: the dictation contains "quarterly report",
        // the command "Summary of the meeting notes" does not. Until the transcript is drawn the
        // expression is undefined and the wait goes on.
        ASSERT_TRUE(
            ui->wait_for("return document.querySelector('[data-page=history-detail] .transcript')"
                         "?.textContent.includes('quarterly report')",
                         20s));
        ASSERT_TRUE(ui->find(By::css("[data-page=history-detail] .player"), 20s));
        EXPECT_EQ(text_of("#detail-title"), l.entry_kind);
        EXPECT_EQ(text_of("#transcript-title"), l.transcript);
        read_view(l.locale, "[data-page=history-detail]", "history entry");
        if (l.locale == "ar") {
            EXPECT_EQ(direction_of("[data-total-latency]"), "ltr");
            EXPECT_EQ(direction_of("[data-pace]"), "ltr");
        }
        ASSERT_TRUE(ui->screenshot("ui-history-entry-" + l.locale + "-" + theme + ".png"));
        // The export choices, then an entry that is gone.
        ASSERT_TRUE(ui->click(By::css("[data-page=history-detail] .head-actions [aria-expanded]")));
        // The panel has to be open before the page is read again, or its choices would go unread.
        ASSERT_TRUE(ui->find(By::css("[data-page=history-detail] .export")));
        read_view(l.locale, "[data-page=history-detail]", "export choices");
        // An id that was never seeded brings up the empty view of the same page. The next language
        // starts again from the pill page, so nothing has to be closed here.
        ASSERT_TRUE(ui->open_page("history-detail", json("no-such-entry")));
        ASSERT_TRUE(ui->find(By::css("[data-empty=history-detail]"), 20s));
        EXPECT_EQ(text_of("[data-empty=history-detail] h2"), l.not_found);
        read_view(l.locale, "[data-page=history-detail]", "entry not found");
    }
}

}  // namespace
}  // namespace orvel::test
