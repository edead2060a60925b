/*
 * Checks the log redaction functions with tables that pair raw text with the exact text they must
 * return. Most rows go through sanitize_log_text, which the tables show replacing mail addresses,
 * titles, dictation, transcripts, selected text, credentials and the home path in one call. The
 * home path is read from the environment, so the fixture fixes HOME and USERPROFILE before each of
 * its tests, and the home tests then change them per row. The log line pattern depends on no
 * environment and is tested without the fixture.
 */
#include "log/redact.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "unit/log/env_guard.hpp"

namespace orvel::app_log {
namespace {

// One row for both sanitize_log_text tables. The name is only printed on failure, so it has to
// tell the rows apart.
struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// The output depends on the home directory of whoever runs the tests, so each test starts from the
// same known one.
class Redaction : public ::testing::Test {
protected:
    void SetUp() override {
        // USERPROFILE takes precedence over HOME, so it must be gone for /home/ann to count.
        env_.unset("USERPROFILE");
        env_.set("HOME", "/home/ann");
    }
    test::EnvGuard env_;
};

// Whole blocks are replaced with their markers, so an address or home path inside one leaves no
// trace of its own. The home path is matched as plain text without a check for a path boundary:
// /home/anna/notes becomes ~a/notes. If a selected text label is followed by both a quoted block
// and a reference block, everything up to the later end marker goes. Each invalid UTF-8 byte here
// turns into one U+FFFD.
TEST_F(Redaction, SanitizeTable) {
    const std::vector<Case> cases = {
        {"email in the middle", "mail bob.smith+tag@example.co.uk now",
         "mail [email redacted] now"},
        {"two emails", "a@b.io,c@d.org", "[email redacted],[email redacted]"},
        {"no dot after domain", "user@localhost ok", "user@localhost ok"},
        {"one letter top level", "a@b.c stays", "a@b.c stays"},
        {"title with text", R"(window title="Quarterly Plan.odt" app=writer)",
         R"(window title="[redacted]" app=writer)"},
        {"empty title", R"(title="" x)", R"(title="[redacted]" x)"},
        {"single-quoted title", "title='Secret' x", "title='Secret' x"},
        {"dictation block over lines",
         "before <<<ORVEL_DICTATION>>>line one\nline two<<<END_ORVEL_DICTATION>>> after",
         "before [dictation redacted] after"},
        {"dictation without end marker", "prompt <<<ORVEL_DICTATION>>> secret\nmore text",
         "prompt [dictation redacted]"},
        {"two dictation blocks end at the nearest marker",
         "<<<ORVEL_DICTATION>>>a<<<END_ORVEL_DICTATION>>> mid "
         "<<<ORVEL_DICTATION>>>b<<<END_ORVEL_DICTATION>>>",
         "[dictation redacted] mid [dictation redacted]"},
        {"transcript label", "Transcript:\nhello world\nnext line",
         "Transcript:\n[redacted]\nnext line"},
        {"transcript label in lower case", "transcript:\nhello there", "Transcript:\n[redacted]"},
        {"transcript text on the same line", "Transcript: hello", "Transcript: hello"},
        {"transcript followed by an empty line", "Transcript:\n\nhello", "Transcript:\n\nhello"},
        {"selected text block", "Selected text:\n\"\"\"my secret\nselection\"\"\"\nafter",
         "Selected text [redacted]\nafter"},
        {"selected text in upper case", "SELECTED TEXT:\n\"\"\"x\"\"\" tail",
         "Selected text [redacted] tail"},
        {"reference block later wins",
         "Selected text:\n\"\"\"sel\"\"\"\nRef: <<<ORVEL_REF>>>doc<<<END_ORVEL_REF>>> tail",
         "Selected text [redacted] tail"},
        {"selected text without a block", "Selected text: none", "Selected text: none"},
        {"email inside a dictation block",
         "x <<<ORVEL_DICTATION>>>write to a@b.com<<<END_ORVEL_DICTATION>>> y",
         "x [dictation redacted] y"},
        {"home path inside a title", R"(title="/home/ann/Plan.odt" at /home/ann/x)",
         R"(title="[redacted]" at ~/x)"},
        {"home as plain substring", "/home/anna/notes and /home/ann/x", "~a/notes and ~/x"},
        {"nothing to redact", "plain message 42", "plain message 42"},
        {"invalid byte cannot hide a block",
         "a <<<ORVEL_DICTATION>>> sec\xFFret <<<END_ORVEL_DICTATION>>> b",
         "a [dictation redacted] b"},
        {"invalid bytes become replacement characters", "caf\xC3 \xFF!",
         "caf\xEF\xBF\xBD \xEF\xBF\xBD!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_log_text(c.input), c.expected) << c.name;
    }
}

// An unset or invalid USERPROFILE lets HOME decide, but an empty one does not: it switches the
// replacement off even though HOME is valid. With / as home each slash is replaced, so /usr/lib/x
// becomes ~usr~lib~x.
TEST_F(Redaction, HomeDirectoryForms) {
    struct HomeCase {
        const char* name;
        // nullopt removes the variable, which differs from setting it to an empty string.
        std::optional<std::string> userprofile;
        std::optional<std::string> home;
        std::string input;
        std::string expected;
    };
    const std::vector<HomeCase> cases = {
        {"HOME", std::nullopt, "/home/ann", "/home/ann/.orvel", "~/.orvel"},
        {"USERPROFILE wins", "/home/bob", "/home/ann", "/home/bob/a /home/ann/b",
         "~/a /home/ann/b"},
        {"empty USERPROFILE shows nothing", "", "/home/ann", "/home/ann/a", "/home/ann/a"},
        {"invalid USERPROFILE falls back", "/home/\xFF", "/home/ann", "/home/ann/a", "~/a"},
        {"root home", std::nullopt, "/", "/usr/lib/x", "~usr~lib~x"},
        {"neither set", std::nullopt, std::nullopt, "/home/ann/a", "/home/ann/a"},
    };
    for (const auto& c : cases) {
        // Both variables are set or removed in each row, because the fixture has already put
        // /home/ann into HOME and the last row needs it absent.
        test::EnvGuard env;
        if (c.userprofile) {
            env.set("USERPROFILE", *c.userprofile);
        } else {
            env.unset("USERPROFILE");
        }
        if (c.home) {
            env.set("HOME", *c.home);
        } else {
            env.unset("HOME");
        }
        EXPECT_EQ(redact_user_home_in_string(c.input), c.expected) << c.name;
        // The inputs hold nothing but paths, so the full sanitizer must agree with the home step
        // alone.
        EXPECT_EQ(sanitize_log_text(c.input), c.expected) << c.name;
    }
}

TEST_F(Redaction, DisplayPath) {
    EXPECT_EQ(display_orvel_path("/home/ann/.orvel/data.db"), "~/.orvel/data.db");
    // A data folder outside the home (ORVEL_CONFIG_DIR) is named as it is.
    EXPECT_EQ(display_orvel_path("/etc/orvel/config.json"), "/etc/orvel/config.json");
    // A tilde that is already part of the path is kept and not mistaken for a shortened home.
    EXPECT_EQ(display_orvel_path("/srv/~backup/x"), "/srv/~backup/x");
    // An empty path is shown as the default config file under the home.
    EXPECT_EQ(display_orvel_path(""), "~/.orvel/config.json");

    // With neither variable set there is nothing to shorten, and the path comes back unchanged.
    env_.unset("HOME");
    EXPECT_EQ(display_orvel_path("/tmp/x/config.json"), "/tmp/x/config.json");
}

// The fraction needs exactly three digits, the level is required, and the target and message may
// be empty. A line break in the message makes the whole line fail.
TEST(LogLineRe, ParsesAndRejects) {
    struct LineCase {
        std::string line;
        bool matches;
        std::string tod, level, target, message;
    };
    const std::vector<LineCase> cases = {
        {"12:34:56.789 INFO [orvel_voice::stt] hello world", true, "12:34:56.789", "INFO",
         "orvel_voice::stt", "hello world"},
        {"00:00:00.000 WARN [app_log] ", true, "00:00:00.000", "WARN", "app_log", ""},
        {"01:02:03.004 DEBUG [] no target", true, "01:02:03.004", "DEBUG", "", "no target"},
        // Unicode white space between the fields, as the pattern's \s allows.
        {"01:02:03.004\xE2\x80\x83INFO [t] x", true, "01:02:03.004", "INFO", "t", "x"},
        {"12:34:56.789 INFO [t] first\nsecond", false, "", "", "", ""},
        {"12:34:56.78 INFO [t] short fraction", false, "", "", "", ""},
        {"x12:34:56.789 INFO [t] prefix", false, "", "", "", ""},
        {"12:34:56.789 [t] no level", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string tod, level, target, message;
        // PartialMatch does not anchor by itself, so the row with the x prefix fails only if the
        // pattern carries its own anchors.
        bool ok = RE2::PartialMatch(c.line, log_line_re(), &tod, &level, &target, &message);
        EXPECT_EQ(ok, c.matches) << c.line;
        // Captures mean something only after an expected match; a wrong result has already been
        // reported above.
        if (!ok || !c.matches) continue;
        EXPECT_EQ(tod, c.tod);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
}  // namespace orvel::app_log

namespace orvel::app_log {
namespace {

// Field names and separators stay and only the value goes. In the Authorization header the word
// Bearer counts as the field's value and the token is masked too, hence two markers. A bare bearer
// keeps its word, written with a capital. Words that merely resemble a secret, such as sk-1 or
// max_tokens=100, must survive.
TEST_F(Redaction, CredentialsNeverStayInAMessage) {
    const std::vector<Case> cases = {
        {"bearer header", "POST /x Authorization: Bearer eyJhbGciOi.J9-x_y",
         "POST /x Authorization: [secret redacted] [secret redacted]"},
        {"bearer alone", "sent bearer abc123 ok", "sent Bearer [secret redacted] ok"},
        {"openai key shape", "key sk-proj-AbCdEf0123456789xyz used", "key [secret redacted] used"},
        {"groq key shape", "gsk_0123456789abcdefABCDEF!", "[secret redacted]!"},
        {"google key shape", "q?key=AIzaSyA0123456789abcdefghijklmnopqrstu",
         "q?key=[secret redacted]"},
        {"json field", R"({"api_key":"plain-value-1","model":"m"})",
         R"({"api_key":"[secret redacted]","model":"m"})"},
        {"device token field", "device_token=tok123&x=1", "device_token=[secret redacted]&x=1"},
        {"password colon", "password: hunter2 next", "password: [secret redacted] next"},
        {"short sk word stays", "task sk-1 done", "task sk-1 done"},
        {"max tokens stays", "max_tokens=100 tokens: 5", "max_tokens=100 tokens: 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_log_text(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace orvel::app_log
