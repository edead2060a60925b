import { describe, expect, it } from "vitest";
import {
  clampPillScale,
  colorToHex,
  defaultAccent,
  errorPillText,
  needsFixText,
  featureSummary,
  menuRect,
  nextTier,
  normalizeWaveformStyle,
  overlayZoom,
  pillPresent,
  processingLabel,
  rememberContext,
  reviewFromProgress,
  reviewFromReady,
  rewriteStatus,
  smoothLevel,
  mapLevel,
  successLabel,
  validateState,
  visibilityAction,
  NO_CONTEXT,
  type Kind,
  type Tier,
} from "../src/overlay/logic";

describe("state records", () => {
  it.each([
    [{ kind: "Recording", level: 0.4, is_command: false, context_sources: [] }, true],
    [{ kind: "Recording", level: "loud" }, false],
    [{ kind: "Recording", context_sources: "app" }, false],
    [{ kind: "Dormant", mode_name: "Plain", last_transcription_preview: null }, true],
    [{ kind: "Dormant", last_transcription_preview: 3 }, false],
    [{ kind: "Processing", attempt: 2, message: null }, true],
    [{ kind: "Processing", attempt: "2" }, false],
    [{ kind: "Success", word_count: "many", copied: true }, true],
    [{ kind: "Success", copied: "yes" }, false],
    [{ kind: "Error", message: "boom", can_retranscribe: false }, true],
    [{ kind: "Error", message: 7 }, false],
    [{ kind: "NeedsFix", code: "dictation_off", message: "Dictation is off", mode_id: "default" }, true],
    [{ kind: "NeedsFix", problem: { code: 1 }, code: 1 }, false],
    [{ kind: "Listening", sensitive_app: "no" }, false],
    [{ kind: "Hidden" }, true],
    [{ kind: "Bogus" }, false],
    [{ level: 1 }, false],
    [null, false],
    [["Hidden"], false],
  ])("%j accepted: %s", (record, accepted) => {
    expect(validateState(record) !== null).toBe(accepted);
  });
});

describe("tier rule", () => {
  const rows: [Kind, Tier, boolean, Tier, boolean][] = [
    ["Hidden", "Mini", false, "Mini", false],
    ["Dormant", "Mini", false, "Dormant", false],
    ["Listening", "Full", false, "Mini", false],
    ["Starting", "Dormant", false, "Mini", false],
    ["Recording", "Dormant", false, "Mini", false],
    ["Recording", "Full", false, "Full", false],
    ["Processing", "Full", false, "Full", false],
    ["Error", "Dormant", false, "Mini", false],
    ["Success", "Full", false, "Full", false],
    ["Status", "Dormant", false, "Mini", false],
    ["Dormant", "Dormant", true, "Full", true],
  ];
  it.each(rows)("%s from %s (review %s) gives %s", (kind, tier, review, want, force) => {
    expect(nextTier(kind, tier, review)).toEqual({ tier: want, force });
  });
});

describe("window visibility rule", () => {
  it("leaves the window alone while the pill stays visible", () => {
    expect(visibilityAction("Visible", false, "Dormant", "Dormant")).toBeNull();
  });
  it.each(["Hidden", "HiddenWithPeek"])("%s hides only the idle dot", (idle) => {
    expect(visibilityAction(idle, false, "Dormant", "Dormant")).toBe("hide");
    expect(visibilityAction(idle, false, "Dormant", "Mini")).toBe("show");
    expect(visibilityAction(idle, false, "Error", "Mini")).toBe("show");
    expect(visibilityAction(idle, true, "Dormant", "Dormant")).toBe("show");
  });
});

describe("texts", () => {
  it.each([
    ["Rate limit exceeded (401)", "Too many requests — try again in a moment"],
    ["HTTP 401 from provider", "API key issue — check Settings"],
    ["Request TIMED OUT", "Request timed out — check your connection"],
    ["fetch failed", "Connection issue — check your network"],
    ["Model whisper-x not found", "Model not available — check Settings"],
    ["", "Something went wrong"],
    ["x".repeat(60), "x".repeat(60)],
    ["x".repeat(61), `${"x".repeat(57)}…`],
    // Each of the program's own failure sentences has a whole short form.
    ["The speech service failed (error 503). Press Retry in a moment.", "Speech service failed — press Retry"],
    [
      "The speech service turned the recording down (error 400). Press Retry, or pick another engine in Settings.",
      "Recording turned down — press Retry",
    ],
    [
      "The local speech engine isn't running. Start it in Settings → AI & Models, then press Retry.",
      "Local engine not running — check Settings",
    ],
    [
      "The local speech engine couldn't transcribe this. Press Retry, or restart the engine in Settings.",
      "Local engine failed — press Retry",
    ],
    ["Speech recognition stopped unexpectedly. Press Retry to transcribe again.", "Recognition stopped — press Retry"],
    ["Couldn't reach the speech service. Check your internet connection, then press Retry.", "Connection issue — check your network"],
    ["Speech recognition timed out after 30 s. Check your connection, then press Retry.", "Request timed out — check your connection"],
  ])("error %j reads %j", (message, want) => {
    expect(errorPillText(message)).toBe(want);
  });

  it("says a refused key whole in the fix pill, other fixes as sent", () => {
    const refused = "The speech service refused the API key. Check the key in Settings → AI & Models.";
    expect(needsFixText("cloud_key_refused", refused)).toBe("API key refused — press Fix");
    expect(needsFixText("cloud_key_refused", refused, "fr")).toBe("Clé d’API refusée — appuyez sur Corriger");
    expect(needsFixText("cloud_key_missing", "Add API key")).toBe("Add API key");
  });

  const base = { attempt: 1, elapsed: 0, expected: 120, message: null, contextActive: false, textProcessingActive: false };
  it.each([
    [{}, "Transcribing…"],
    [{ message: "Uploading" }, "Uploading"],
    [{ contextActive: true, textProcessingActive: true }, "Inserting with context…"],
    [{ attempt: 2 }, "Trying again… (2)"],
    [{ elapsed: 60 }, "Still working…"],
    [{ elapsed: 59 }, "Transcribing…"],
    [{ elapsed: 60, textProcessingActive: true }, "Improving…"],
    [{ elapsed: 60, contextActive: true }, "Inserting with context…"],
    // Half of 10 s is 5 s, but the floor of 8 s holds.
    [{ expected: 10, elapsed: 5 }, "Transcribing…"],
    [{ expected: 10, elapsed: 8 }, "Still working…"],
    [{ expected: null, elapsed: 60 }, "Still working…"],
  ])("processing %j reads %j", (over, want) => {
    expect(processingLabel({ ...base, ...over })).toBe(want);
  });

  it.each([
    [{ word_count: 3, copied: true }, NO_CONTEXT, "Copied 3 words"],
    [{ copied: true }, NO_CONTEXT, "Copied"],
    [{ word_count: 1 }, NO_CONTEXT, "Inserted 1 word"],
    [{ word_count: 0 }, NO_CONTEXT, "Inserted"],
    [{ word_count: 4 }, { active: true, label: null, sources: ["app", "clipboard"] }, "Inserted 4 words with context (2)"],
    [{}, { active: true, label: null, sources: ["app"] }, "Inserted with context (1 source)"],
    [{ word_count: 4 }, { active: true, label: null, sources: [] }, "Inserted 4 words"],
  ])("success %j with %j reads %j", (fields, context, want) => {
    expect(successLabel({ kind: "Success", ...fields }, context)).toBe(want);
  });

  it("rewrites a mode status", () => {
    expect(rewriteStatus("Mode: Email")).toBe("Switch to Email");
    expect(rewriteStatus("MODE: Notes")).toBe("Switch to Notes");
    expect(rewriteStatus("Language: ")).toBe("Language: ");
  });
});

describe("settings and modes", () => {
  it("normalises the waveform style and the pill scale", () => {
    expect(["Bars", "RoundedBars", "Line", "Hairline", "SiriWave", "Ramp", "Wobbly", undefined].map(normalizeWaveformStyle)).toEqual([
      "Bars",
      "Bars",
      "Line",
      "Line",
      "Line",
      "Ramp",
      "Ramp",
      "Ramp",
    ]);
    expect(clampPillScale(3)).toBe(1.5);
    expect(clampPillScale(0.2)).toBe(0.75);
    expect(clampPillScale(undefined)).toBe(1);
    expect(clampPillScale(Number.NaN)).toBe(1);
    expect(clampPillScale(1.2)).toBe(1.2);
  });

  it("gives each mode id an accent", () => {
    expect(defaultAccent("default")).toBe("oklch(62% 0.02 250)");
    expect(defaultAccent("coding")).toBe("oklch(68% 0.12 280)");
    // "ab": n = 97, then 98 + 31 * 97 = 3105; 3105 mod 360 = 225.
    expect(defaultAccent("ab")).toBe("oklch(68% 0.1 225)");
    expect(defaultAccent("")).toBe("oklch(68% 0.1 0)");
  });

  it("converts colours to hex", () => {
    expect(colorToHex("#E0762F")).toBe("#e0762f");
    expect(colorToHex("#abc")).toBe("#aabbcc");
    expect(colorToHex("rgb(224, 118, 47)")).toBe("#e0762f");
    expect(colorToHex("oklch(100% 0 0)")).toBe("#ffffff");
    expect(colorToHex("oklch(0% 0 0)")).toBe("#000000");
    expect(colorToHex("tomato")).toBe("#5a9ec4");
  });

  it("summarises a mode's features", () => {
    const mode = { id: "email", improve_enabled: true, context: { enabled: true }, auto_activate_rules: [{ os: "linux" }] };
    expect(featureSummary(mode, false, "linux")).toBe("Polish · Context · Auto-activate");
    expect(featureSummary({ ...mode, auto_activate_rules: [{ os: "macos" }] }, false, "linux")).toBe("Polish · Context");
    expect(featureSummary({ id: "x", context: { enabled: true } }, true, "linux")).toBe("Polish");
  });
});

describe("geometry", () => {
  it("sends a menu rectangle in canvas units", () => {
    const root = { left: 0, top: 0, width: 816, height: 416 };
    expect(menuRect({ left: 204, top: 104, width: 408, height: 208 }, root)).toEqual({ x: 102, y: 52, width: 204, height: 104 });
    expect(menuRect({ left: 0, top: 0, width: 0, height: 10 }, root)).toBeNull();
  });

  it.each([
    [{ overlayScale: 1, layoutScale: 2 }, 1, 2],
    [{ overlayScale: 1, layoutScale: 2, pageZoomApplied: true }, 1, 1],
    [{ overlayScale: 1.25, layoutScale: 2 }, 1, 1],
    [{ overlayScale: 1, layoutScale: 1.05 }, 1, 1],
    [{ overlayScale: 1, layoutScale: 2 }, 2, 1],
    [{ overlayScale: Number.NaN, layoutScale: 2 }, 1, 1],
  ])("zoom of %j at ratio %d is %d", (m, dpr, want) => {
    expect(overlayZoom(m, dpr)).toBe(want);
  });

  it("reports the pill's presence", () => {
    expect(pillPresent("Hidden", false, null)).toBeNull();
    expect(pillPresent("Hidden", true, { width: 0, height: 0 })).toBe(true);
    expect(pillPresent("Dormant", false, null)).toBe(true);
    expect(pillPresent("Dormant", false, { width: 36, height: 0 })).toBe(false);
  });
});

describe("levels and context", () => {
  it("maps and smooths the level", () => {
    expect(mapLevel(2)).toBe(1);
    expect(mapLevel(-1)).toBe(0);
    expect(mapLevel(0.25)).toBeCloseTo(Math.pow(0.25, 0.8) * 1.8);
    expect(smoothLevel(0, 1, false)).toBeCloseTo(0.45);
    expect(smoothLevel(1, 0, false)).toBeCloseTo(0.85);
    expect(smoothLevel(0, 1, true)).toBeCloseTo(0.05);
  });

  it("remembers context from recording until a clearing kind", () => {
    const rec = rememberContext(NO_CONTEXT, { kind: "Recording", context_active: true, context_label: "Firefox", context_sources: ["app"] });
    expect(rec).toEqual({ active: true, label: "Firefox", sources: ["app"] });
    expect(rememberContext(rec, { kind: "Status", message: "x" })).toBe(rec);
    expect(rememberContext(rec, { kind: "Cancelling" })).toEqual(NO_CONTEXT);
  });

  it("builds the command review from its events", () => {
    const progress = reviewFromProgress(null, { command_id: "c1", instruction: "summarise", partial_text: "Sum", context_sources: ["selection"] });
    expect(progress).toMatchObject({ command_name: "Command", stage: "Running command…", result_text: "Sum", is_streaming: true });
    const more = reviewFromProgress(progress, { partial_text: "" });
    expect(more.result_text).toBe("Sum");
    expect(more.instruction).toBe("summarise");
    expect(reviewFromReady(more, { result_text: 4 })).toBeNull();
    const ready = reviewFromReady(more, { result_text: "Summary." });
    expect(ready).toMatchObject({ result_text: "Summary.", is_streaming: false, stage: "", context_sources: ["selection"] });
  });
});
