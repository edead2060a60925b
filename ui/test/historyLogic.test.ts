import { describe, expect, it } from "vitest";
import {
  activeWord,
  contextSources,
  exportFacts,
  exportJson,
  exportMarkdown,
  fenced,
  formatDuration,
  groupByDay,
  heardText,
  latencyChart,
  latencySegments,
  matchWords,
  newestNewId,
  noContextText,
  normaliseEntry,
  noteFromTranscript,
  parseTiming,
  polishExplanation,
  sensitiveRuleFor,
  speakingPace,
  transcriptSubtitle,
} from "../src/main/pages/history/logic";
import type { Entry } from "../src/lib/types/entries";
import type { HistoryEntry } from "../src/lib/types/history";

const row = (id: string, created_at: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  text: id,
  created_at,
  mode: "dictation",
  language: "en",
  duration_ms: null,
  target_app: null,
  ...extra,
});

describe("timing record", () => {
  it.each([
    ["not json", null],
    ['{"stt_ms": 100}', null],
    ['{"stt": {"provider": "groq"}}', null],
    ['{"stt_ms": "x", "stt": {"provider": "groq"}}', null],
  ])("%s counts as absent", (text, want) => expect(parseTiming(text)).toBe(want));

  it("an empty object gives only the speech slice from stt_latency_ms", () => {
    const segs = latencySegments(parseTiming("{}"), 420, false);
    expect(segs.map((s) => [s.label, s.ms])).toEqual([["Speech (STT)", 420]]);
  });

  it("lists positive slices in pipeline order with command names for commands", () => {
    const t = parseTiming(
      JSON.stringify({ stt_ms: 300.4, stt: { provider: "groq" }, mic_open_ms: 80, engine_ms: 0, context_ms: 20, llm_ms: 700, insert_ms: 15 }),
    );
    expect(t?.stt_ms).toBe(300);
    expect(latencySegments(t, null, false).map((s) => s.label)).toEqual([
      "Microphone", "Speech (STT)", "Context", "Polish (AI)", "Insert",
    ]);
    expect(latencySegments(t, null, true).map((s) => s.label)).toEqual([
      "Microphone", "Speech (STT)", "Intent (AI)", "Command (AI)", "Insert",
    ]);
  });

  it("an unknown rejection reads as unknown and explains nothing", () => {
    const t = parseTiming(JSON.stringify({ stt_ms: 1, stt: { provider: "x" }, polish_reject: "bogus" }));
    expect(t?.polish_reject).toBe("unknown");
    expect(polishExplanation(t)).toEqual([]);
  });

  it("drops polish scores unless all four are valid", () => {
    const base = { stt_ms: 1, stt: { provider: "x" } };
    expect(parseTiming(JSON.stringify({ ...base, polish_scores: { kept: 0.5, added: 0.1, spoken_words: 3, added_words: 1 } }))?.polish_scores).toBeDefined();
    expect(parseTiming(JSON.stringify({ ...base, polish_scores: { kept: 1.5, added: 0.1, spoken_words: 3, added_words: 1 } }))?.polish_scores).toBeUndefined();
    expect(parseTiming(JSON.stringify({ ...base, polish_scores: { kept: 0.5, added: 0.1, spoken_words: 2.5, added_words: 1 } }))?.polish_scores).toBeUndefined();
  });

  it("explains failures and edits", () => {
    const t = parseTiming(JSON.stringify({ stt_ms: 1, stt: { provider: "x" }, polish: "error", polish_error: "timeout", llm: { model: "m1" }, stt_edits: ["prompt_leak_removed", "press_enter_stripped"] }));
    expect(polishExplanation(t)).toEqual([
      "Polish failed (m1) — speech text was typed",
      "timeout",
      "Orvel removed hint words the speech engine echoed back",
      "Orvel removed “press enter” and sent Return",
    ]);
  });
});

describe("durations and facts", () => {
  it.each([
    [0, "0 ms"], [999, "999 ms"], [1000, "1.0s"], [1540, "1.5s"], [-5, "0 ms"], [NaN, "0 ms"], [Infinity, "0 ms"],
  ])("%s shows as %s", (ms, want) => expect(formatDuration(ms)).toBe(want));

  it("has no pace for 0 words or 0 ms", () => {
    expect(speakingPace(0, 1000)).toBeNull();
    expect(speakingPace(10, 0)).toBeNull();
    expect(speakingPace(10, 4000)).toBe(150);
  });

  it("copies camelCase fields to snake_case when missing", () => {
    const e = normaliseEntry({ wordCount: 4, word_count: 9, sttLatencyMs: 12, noteOrder: 3 } as Record<string, unknown>);
    expect(e.word_count).toBe(9);
    expect(e.stt_latency_ms).toBe(12);
    expect(e.note_order).toBe(3);
  });
});

describe("history list", () => {
  it("marks the newest entry that was not there before", () => {
    const before = [row("a", "2026-01-01T10:00:00Z")];
    const after = [row("c", "2026-01-01T12:00:00Z"), row("b", "2026-01-01T11:00:00Z"), ...before];
    expect(newestNewId(null, after)).toBeNull();
    expect(newestNewId(before, after)).toBe("c");
  });

  it("groups by local day with Today and Yesterday", () => {
    const now = new Date(2026, 2, 10, 15, 0);
    const at = (d: number, h: number) => new Date(2026, 2, d, h).toISOString();
    const groups = groupByDay([row("1", at(10, 9)), row("2", at(10, 8)), row("3", at(9, 23)), row("4", at(2, 1))], now, "en-US");
    expect(groups.map((g) => [g.title, g.entries.length])).toEqual([["Today", 2], ["Yesterday", 1], ["March 2", 1]]);
    expect(groups[2].subtitle).toBe("Monday, 2026");
  });

  it("charts the 20 newest with a positive total, oldest first, and averages by kind", () => {
    const rows: HistoryEntry[] = [];
    for (let i = 0; i < 25; i++)
      rows.push(row(`r${i}`, new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(), { stt_latency_ms: i === 24 ? 0 : 100 + i, mode: i % 2 ? "command" : "dictation" }));
    const c = latencyChart(rows);
    expect(c.bars).toHaveLength(20);
    expect(c.bars[0].id).toBe("r4");
    expect(c.bars[19].id).toBe("r23");
    const totals = c.bars.map((b) => b.total);
    expect(c.overall).toBe(Math.round(totals.reduce((a, b) => a + b) / 20));
    expect(c.command).toBe(Math.round(c.bars.filter((b) => b.command).reduce((a, b) => a + b.total, 0) / 10));
  });
});

describe("heard text and word highlighting", () => {
  it("joins pieces with one space only where neither side has whitespace", () => {
    expect(heardText({ stt_replies: JSON.stringify(["Hello", "world ", "again", " now"]) })).toBe("Hello world again now");
    expect(heardText({ stt_replies: "[]", raw_stt: "raw" })).toBe("raw");
  });

  it("matches words by letters and digits looking at most 4 ahead", () => {
    const timed = ["hello", "uh", "um", "world", "x", "y", "z", "w", "v", "far"].map((text, i) => ({ text, start_ms: i * 100, end_ms: i * 100 + 80 }));
    const m = matchWords("Hello, World! far", timed);
    expect(m.map((w) => w.timed)).toEqual([0, 3, -1]);
  });

  it("highlights a word from its start until 400 ms after its end", () => {
    const timed = [{ text: "a", start_ms: 0, end_ms: 100 }, { text: "b", start_ms: 1000, end_ms: 1200 }];
    expect(activeWord(timed, 50)).toBe(0);
    expect(activeWord(timed, 499)).toBe(0);
    expect(activeWord(timed, 500)).toBe(-1);
    expect(activeWord(timed, 1000)).toBe(1);
  });

  it("subtitles the transcript", () => {
    expect(transcriptSubtitle("voice_edit", null, "", "x")).toBe("Rewritten selection");
    expect(transcriptSubtitle("command", null, "", "x")).toBe("Command output");
    expect(transcriptSubtitle("dictation", null, "same", "same")).toBe("Unchanged");
    expect(transcriptSubtitle("dictation", parseTiming('{"stt_ms":1,"stt":{"provider":"p"},"llm_kept":true}'), "a", "b")).toBe("Improved with AI");
    expect(transcriptSubtitle("dictation", null, "a", "b")).toBe("Formatted");
  });
});

describe("context, privacy and notes", () => {
  it("names the empty sources", () => {
    const s = contextSources(JSON.stringify(["app", { id: "clipboard", text: "" }, { id: "selection", text: "sel" }, "custom"]));
    expect(s.map((x) => x.label)).toEqual(["App", "Clipboard", "Selection", "Custom"]);
    expect(noContextText(s)).toBe("No context available for App, Clipboard, or Custom.");
    expect(noContextText(s.slice(0, 2))).toBe("No context available for App or Clipboard.");
    expect(noContextText(s.slice(2, 3))).toBeNull();
  });

  it("escapes the app name in the sensitive rule", () => {
    expect(sensitiveRuleFor("my.app+x.exe")).toEqual({ pattern: "(?i)^my\\.app\\+x(\\.exe)?$", pattern_type: "ProcessName", action: "ForceLocal" });
  });

  it("titles a note from the first non-empty line, at most 120 characters", () => {
    const now = new Date("2026-01-01T00:00:00Z");
    expect(noteFromTranscript("\n   \n  First line  \nsecond", "id1", now).title).toBe("First line");
    expect(noteFromTranscript("x".repeat(200), "id1", now).title).toHaveLength(120);
    const empty = noteFromTranscript("   ", "id1", now);
    expect(empty.title).toBe("From dictation");
    expect(empty).toMatchObject({ entry_type: "note", sync_status: "pending", attachments: [], tags: [], created_at: now.toISOString() });
  });
});

// The export documents of a table of entries, compared with the files in
// fixtures/history-export.
describe("export", () => {
  const goldens = import.meta.glob<string>("./fixtures/history-export/*", { query: "?raw", import: "default", eager: true });
  const golden = (name: string) => goldens[`./fixtures/history-export/${name}`];
  const base: Entry = {
    id: "e1",
    entry_type: "history",
    created_at: "2026-03-02T09:15:00Z",
    updated_at: "2026-03-02T09:15:00Z",
    sync_status: "pending",
    title: null,
    content: "",
    attachments: [],
    tags: [],
    color: null,
    is_pinned: false,
    priority: null,
    due_date: null,
    subtasks: null,
    is_completed: null,
    reminder_at: null,
    rrule: null,
    archived_at: null,
    deleted_at: null,
    note_order: 0,
  };
  const timing = (extra: Record<string, unknown>) =>
    JSON.stringify({ v: 2, stt_ms: 1234.4, stt: { provider: "groq", model: "whisper-large-v3-turbo" }, stt_edits: [], ...extra });
  const cases: { name: string; entry: Entry; audio: string | null | "" }[] = [
    {
      name: "polished",
      audio: "UklGRiQAAABXQVZF",
      entry: {
        ...base,
        content: "Dear Ada, the report is ready.",
        word_count: 1234,
        duration_ms: 540000,
        dictation_language: "de",
        active_mode_name: "Email",
        improve_active: true,
        auto_activated: true,
        target_app: "gedit",
        target_app_name: "Text Editor",
        stt_replies: JSON.stringify(["dear ada the", { text: "report is ready" }]),
        stt_words: JSON.stringify([{ text: "dear", start_ms: 0, end_ms: 300 }, { text: "ada", start_ms: 310, end_ms: 600 }]),
        context_sources: JSON.stringify([{ id: "clipboard", text: "Q3 report\r\nfinal" }, { id: "app", text: "" }]),
        pipeline_timing: timing({ mic_open_ms: 12, context_ms: 40, llm_ms: 2345.6, insert_ms: 999.6, llm: { provider: "openai", model: "gpt-4.1-mini" }, llm_kept: true }),
      },
    },
    {
      name: "markup",
      audio: null,
      entry: {
        ...base,
        content: "# Not a heading\r\nrun `ls` or ````` five `````\n```\nstill text",
        duration_ms: 2000,
        dictation_language: "en",
        raw_stt: "hash not a heading run ```` ls",
        context_sources: JSON.stringify([{ id: "selection", text: "```js\nx()\n```" }, { id: "window_title", text: "## Title" }]),
        fidelity_flag: true,
        pipeline_timing: timing({ polish: "error", polish_error: "http_500", llm: { provider: "groq", model: "llama-3.3-70b-versatile" } }),
      },
    },
    {
      name: "empty-context",
      audio: "",
      entry: {
        ...base,
        content: "Plain words here",
        dictation_language: "auto",
        stt_latency_ms: 640,
        raw_stt: "Plain words here",
        context_sources: JSON.stringify(["clipboard", "selection", { id: "app", text: "  " }]),
      },
    },
    {
      name: "no-recording-command",
      audio: null,
      entry: {
        ...base,
        content: "Opened the calendar",
        session_mode: "command",
        duration_ms: 0,
        dictation_language: "",
        raw_stt: "open my calendar",
        target_app: "firefox",
      },
    },
    {
      name: "capture",
      audio: "",
      entry: { ...base, content: "Saved to notes", session_mode: "capture", raw_stt: "note buy milk", active_mode_name: "  " },
    },
  ];

  for (const c of cases) {
    it(`writes the ${c.name} take as the layout says`, () => {
      const f = exportFacts(c.entry, "Monday, March 2, 2026 at 9:15 AM", c.audio, "en-US");
      const md = exportMarkdown(f, "en-US");
      const json = exportJson(f);
      expect(md).toBe(golden(`${c.name}.md`));
      expect(json).toBe(golden(`${c.name}.json`));
    });
  }

  it("keeps the JSON keys in the fixed order, optional ones last", () => {
    const f = exportFacts(cases[0].entry, "Monday", cases[0].audio, "en-US");
    expect(Object.keys(JSON.parse(exportJson(f)))).toEqual([
      "when", "engines", "profile", "features", "latency", "latency_total_ms", "latency_total", "words", "language",
      "speaking_pace_wpm", "recording_length_ms", "recording_length", "target_app", "heard", "heard_hint",
      "pipeline_steps", "context", "context_missing", "transcript", "transcript_subtitle", "audio_wav_base64",
      "heard_pieces", "heard_words",
    ]);
  });

  it("fences a text with a fence longer than any run of backquotes in it", () => {
    expect(fenced("plain")).toEqual(["```", "plain", "```"]);
    expect(fenced("a ``` b")).toEqual(["````", "a ``` b", "````"]);
    expect(fenced("x\r\n`````")).toEqual(["``````", "x\n`````", "``````"]);
  });
});

describe("history detail texts in the page's language", () => {
  it("writes durations, slices and missing context the language's way", () => {
    expect(formatDuration(1234, "fr")).toBe("1,2 s");
    expect(formatDuration(1234, "ar")).toBe("1.2s");
    expect(formatDuration(420, "es")).toBe("420 ms");
    const timing = parseTiming('{"stt_ms":300,"stt":{"provider":"groq"},"llm_ms":500}');
    expect(latencySegments(timing, null, false, "fr").map((s) => s.label)).toEqual(["Parole (STT)", "Retouche (IA)"]);
    const sources = contextSources(JSON.stringify(["app", "clipboard"]), "es");
    expect(noContextText(sources, "es")).toBe("No hay contexto disponible para Aplicación ni Portapapeles.");
  });
});
