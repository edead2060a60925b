import { describe, expect, it, vi } from "vitest";
import { IDLE_STATE } from "../src/lib/liveState";
import { HoldKeyWatcher, comboMatches } from "../src/main/frame/holdKey";
import {
  dictationCardText,
  engineChip,
  initials,
  needsAttention,
  readiness,
  recordingClock,
  refusedKeyProvider,
  syncChip,
  syncChipName,
} from "../src/main/frame/logic";

describe("account initials", () => {
  it.each([
    ["Ada Lovelace", "x@y.z", "AL"],
    ["Ada King Lovelace", null, "AL"],
    ["ada", null, "AD"],
    ["", "grace.hopper@navy.mil", "GH"],
    [null, "grace_hopper@navy.mil", "GH"],
    [null, "alan+turing@x.uk", "AT"],
    [null, "linus@kernel.org", "LI"],
    [null, "", "?"],
    [undefined, undefined, "?"],
  ])("%s / %s → %s", (name, email, expected) => {
    expect(initials(name, email)).toBe(expected);
  });
});

describe("dictation card", () => {
  const live = (extra: Partial<typeof IDLE_STATE>) => ({ ...IDLE_STATE, ...extra });
  it.each([
    [false, true, live({}), "Starting…"],
    [true, false, live({ phase: "recording" }), "Dictation off"],
    [true, true, live({ phase: "starting" }), "Starting microphone"],
    [true, true, live({ phase: "recording" }), "Listening"],
    [true, true, live({ phase: "listening", isVoiceEdit: true }), "Editing"],
    [true, true, live({ phase: "processing", elapsedSecs: 3.7 }), "Processing 3s"],
    [true, true, live({ phase: "processing", isVoiceEdit: true, elapsedSecs: 1 }), "Transforming 1s"],
    [true, true, live({ phase: "status", statusMessage: null }), "Copied, paste manually"],
    [true, true, live({ phase: "clipboard_fallback", statusMessage: "Copied — paste in a very long application name" }), "Copied — paste in a very long application name"],
    [true, true, live({ phase: "error", errorMessage: null }), "Something went wrong"],
    // A sentence the user must act on is never cut.
    [true, true, live({ phase: "error", errorMessage: "The speech service refused the API key. Check the key in Settings → AI & Models." }), "The speech service refused the API key. Check the key in Settings → AI & Models."],
    [true, true, live({ phase: "idle" }), "Ready"],
  ] as const)("%#", (loaded, enabled, state, text) => {
    expect(dictationCardText(loaded, enabled, state)).toBe(text);
  });

  it("shows m:ss while recording", () => {
    expect(recordingClock(0)).toBe("0:00");
    expect(recordingClock(65)).toBe("1:05");
  });
});

describe("engine chip", () => {
  it("names the provider, the local model, or the trouble", () => {
    expect(engineChip({ id: "a", name: "A", voice_model: { provider: "" } }, undefined, null)).toEqual({
      label: "Groq",
      error: false,
      title: "Groq. Open Models to change the speech engine.",
    });
    expect(engineChip({ id: "a", name: "A", voice_model: { provider: "local" } }, undefined, 412.4).title).toBe(
      "sensevoice · Last response 412 ms. Open Models to change the speech engine.",
    );
    const broken = { mode_id: "a", voice_code: "cloud_key_missing", voice_error: "x", ai_error: null };
    expect(engineChip({ id: "a", name: "A", voice_model: { provider: "deepgram" } }, broken, null).label).toBe("deepgram unavailable");
    expect(engineChip({ id: "a", name: "A", voice_model: { provider: "local" } }, broken, null).label).toBe("Engine needs attention");
  });

  it("reads the same readiness as the sidebar's card", () => {
    const groq = { id: "a", name: "A", voice_model: { provider: "groq" } };
    const broken = { mode_id: "a", voice_code: "cloud_key_missing", voice_error: "x", ai_error: null };
    const idle = { ...IDLE_STATE };
    for (const [health, check, label, ready] of [
      [undefined, null, "Groq", true],
      [broken, null, "Groq unavailable", false],
      [undefined, "refused", "Groq key refused", false],
      // Not reaching the service says nothing of the key.
      [undefined, "unreachable", "Groq", true],
    ] as const) {
      const r = readiness(groq, health, check);
      expect(r).toEqual({ ready, label });
      expect(engineChip(groq, health, null, "en", check)).toMatchObject({ label, error: !ready });
      expect(dictationCardText(true, true, idle, "en", r)).toBe(ready ? "Ready" : label);
    }
  });
});

describe("sync chip", () => {
  const now = Date.parse("2026-01-10T12:00:00Z");
  const status = (extra = {}) => ({ enabled: true, lastSyncAt: null, syncing: false, error: null, ...extra });
  it.each([
    [status(), false, false, "Sign in to sync", "Sign in to sync"],
    [status({ enabled: false }), true, false, "Sync off", "Sync off"],
    [status(), true, true, "Syncing…", "Sync now"],
    [status({ error: "boom" }), true, false, "Sync error", "Sync now"],
    [status(), true, false, "Never synced", "Sync now"],
    [status({ lastSyncAt: "2026-01-10T11:59:40Z" }), true, false, "Just now", "Sync now"],
    [status({ lastSyncAt: "2026-01-10T11:30:00Z" }), true, false, "30 min ago", "Sync now"],
  ])("%#", (s, signedIn, running, label, title) => {
    const chip = syncChip(s, signedIn, running, now, "en");
    expect(chip.label).toBe(label);
    expect(chip.title).toBe(title);
  });
});

describe("attention mark", () => {
  it("on Linux only the microphone counts; none while onboarding or dictation is off", () => {
    const row = (state: string) => ({ state, actionable: state !== "granted", message: "" });
    const caps = (p: Record<string, string>) => {
      const { platform, ...rows } = p;
      return { permission_status: { platform, ...Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, row(v)])) } };
    };
    expect(needsAttention(caps({ platform: "linux", microphone: "denied", notifications: "denied" }), false, true)).toBe(true);
    expect(needsAttention(caps({ platform: "linux", microphone: "granted", notifications: "denied" }), false, true)).toBe(false);
    expect(needsAttention(caps({ platform: "macos", microphone: "granted", accessibility: "granted", input_monitoring: "granted", notifications: "denied" }), false, true)).toBe(true);
    expect(needsAttention(caps({ platform: "linux", microphone: "denied" }), true, true)).toBe(false);
    expect(needsAttention(caps({ platform: "linux", microphone: "denied" }), false, false)).toBe(false);
    expect(needsAttention(null, false, true)).toBe(false);
  });
});

describe("in-window hold key", () => {
  it("matches regardless of modifier order and case", () => {
    expect(comboMatches(["Alt", "Ctrl", "Space"], "Ctrl+Alt+Space")).toBe(true);
    expect(comboMatches(["Ctrl", "Space"], "Ctrl+Alt+Space")).toBe(false);
    expect(comboMatches(["Ctrl", "Alt", "Space"], "")).toBe(false);
  });

  it("signals down once, ignores auto-repeat, and up on release or blur", () => {
    const edge = vi.fn();
    const w = new HoldKeyWatcher(() => "Ctrl+Alt+Space", edge);
    expect(w.keydown({ key: "Control" })).toBe(false);
    w.keydown({ key: "Alt" });
    expect(w.keydown({ key: " ", code: "Space" })).toBe(true);
    w.keydown({ key: " ", code: "Space", repeat: true });
    expect(edge.mock.calls).toEqual([[true]]);
    w.keyup({ key: " ", code: "Space" });
    expect(edge.mock.calls).toEqual([[true], [false]]);
    w.keydown({ key: " ", code: "Space" });
    w.blur();
    expect(edge.mock.calls).toEqual([[true], [false], [true], [false]]);
    w.blur();
    expect(edge).toHaveBeenCalledTimes(4);
  });
});

describe("a dictation's refused key", () => {
  const record = {
    active_mode_id: "email",
    modes: [
      { id: "default", name: "Plain", voice_model: { provider: "groq" } },
      { id: "email", name: "Email", voice_model: { provider: "openai" } },
      { id: "offline", name: "Offline", voice_model: { provider: "local" } },
    ],
  } as never;
  it("names the provider of the mode the pill names, else the active one's", () => {
    const fix = (mode_id: string) => ({ kind: "NeedsFix", code: "cloud_key_refused", message: "m", mode_id });
    expect(refusedKeyProvider(fix("default"), record)).toBe("groq");
    expect(refusedKeyProvider(fix("gone"), record)).toBe("openai");
    expect(refusedKeyProvider(fix("offline"), record)).toBeNull();
    expect(refusedKeyProvider({ kind: "NeedsFix", code: "cloud_key_missing", mode_id: "default" }, record)).toBeNull();
    expect(refusedKeyProvider({ kind: "Error", message: "x" }, record)).toBeNull();
    expect(refusedKeyProvider(null, record)).toBeNull();
  });
});

describe("the sync chip's name", () => {
  it("says a title that is the label once", () => {
    expect(syncChipName({ label: "Sign in to sync", title: "Sign in to sync", tone: "off", canSync: false }, "en")).toBe(
      "Sign in to sync",
    );
    expect(syncChipName({ label: "2 min ago", title: "Sync now", tone: "ok", canSync: true }, "en")).toBe("Sync now: 2 min ago");
  });
});
