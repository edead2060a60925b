import { afterEach, describe, expect, it, vi } from "vitest";
import { IDLE_STATE, nextLiveState } from "../src/lib/liveState";
import { createLiveDictation } from "../src/lib/stores";

describe("live dictation state", () => {
  it.each([
    [{ kind: "Hidden" }, "idle"],
    [{ kind: "Dormant" }, "idle"],
    [{ kind: "Success" }, "idle"],
    [{ kind: "ShortPress" }, "idle"],
    [{ kind: "SensitiveAppPeek" }, "idle"],
    [{ kind: "Listening" }, "listening"],
    [{ kind: "Starting" }, "starting"],
    [{ kind: "Cancelling" }, "cancelling"],
    [{ kind: "NeedsFix" }, "error"],
  ])("%j maps to %s", (record, phase) => {
    expect(nextLiveState(IDLE_STATE, record)?.phase).toBe(phase);
  });

  it("clamps the recording level and keeps the flags", () => {
    const s = nextLiveState(IDLE_STATE, { kind: "Recording", level: 3, is_command: true, is_voice_edit: false });
    expect(s).toMatchObject({ phase: "recording", level: 1, isCommand: true, isVoiceEdit: false });
    expect(nextLiveState(IDLE_STATE, { kind: "Recording", level: -2 })?.level).toBe(0);
  });

  it("processing defaults expected to 120 and attempt to 1", () => {
    const s = nextLiveState(IDLE_STATE, { kind: "Processing", elapsed_secs: 3, message: "Working" });
    expect(s).toMatchObject({ elapsedSecs: 3, expectedSecs: 120, attempt: 1, processingMessage: "Working" });
  });

  it("clipboard fallback and error texts", () => {
    expect(nextLiveState(IDLE_STATE, { kind: "ClipboardFallback", target_app_label: "Firefox" })?.statusMessage).toBe(
      "Copied — paste in Firefox",
    );
    expect(nextLiveState(IDLE_STATE, { kind: "ClipboardFallback" })?.statusMessage).toBe(
      "Copied to clipboard — paste manually",
    );
    expect(nextLiveState(IDLE_STATE, { kind: "Error" })?.errorMessage).toBe("Error");
    expect(nextLiveState(IDLE_STATE, { kind: "NeedsFix" })?.errorMessage).toBe("Needs a fix");
    // The program sends the highlighted part of the message as text.
    expect(nextLiveState(IDLE_STATE, { kind: "Status", message: "Mode: ", highlight: "Email" })).toMatchObject({
      statusMessage: "Mode: ",
      statusHighlight: "Email",
    });
    expect(nextLiveState(IDLE_STATE, { kind: "Status", message: "Copied", highlight: null })?.statusHighlight).toBeNull();
  });

  it.each([null, "Recording", { kind: "Teleporting" }, { nokind: true }])("ignores %j", (record) => {
    expect(nextLiveState(IDLE_STATE, record)).toBeNull();
  });
});

describe("recording duration timer", () => {
  afterEach(() => vi.useRealTimers());

  it("counts whole seconds from the first Recording and stops on another kind", () => {
    vi.useFakeTimers();
    let clock = 0;
    const live = createLiveDictation(() => clock);
    const seen: number[] = [];
    live.subscribe((s) => seen.push(s.recordingSecs));
    live.apply({ kind: "Recording", level: 0.2 });
    clock = 2500;
    vi.advanceTimersByTime(400);
    live.apply({ kind: "Recording", level: 0.4 });
    clock = 3100;
    vi.advanceTimersByTime(400);
    expect(seen.at(-1)).toBe(3);
    live.apply({ kind: "Processing" });
    const count = seen.length;
    clock = 9000;
    vi.advanceTimersByTime(2000);
    expect(seen.length).toBe(count);
  });

  it("tells nothing while held, counts on, and tells the latest state when let go", () => {
    vi.useFakeTimers();
    let clock = 0;
    const live = createLiveDictation(() => clock);
    const seen: { phase: string; secs: number }[] = [];
    live.subscribe((s) => seen.push({ phase: s.phase, secs: s.recordingSecs }));
    live.hold(true);
    const count = seen.length;
    live.apply({ kind: "Listening" });
    live.apply({ kind: "Recording", level: 0.3 });
    clock = 4200;
    vi.advanceTimersByTime(4400);
    live.apply({ kind: "Recording", level: 0.5 });
    expect(seen.length).toBe(count);
    live.hold(false);
    expect(seen.at(-1)).toEqual({ phase: "recording", secs: 4 });
    live.apply({ kind: "Processing" });
    expect(seen.at(-1)?.phase).toBe("processing");
    live.stop();
  });
});
