import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShellObject } from "../src/lib/bridge";
import { OverlayController } from "../src/overlay/controller.svelte";

type Handler = (e: { event: string; payload: unknown }) => void;

interface Call {
  cmd: string;
  args: unknown;
}

// The shell's injected object for the window "overlay": commands answer from
// a table, listeners are kept so a test can emit events.
function installShell(answers: Record<string, (args: unknown) => unknown> = {}) {
  const listeners = new Map<string, Set<Handler>>();
  const calls: Call[] = [];
  const emitted: Call[] = [];
  const table: Record<string, (args: unknown) => unknown> = {
    overlay_frontend_ready: () => null,
    get_platform: () => "linux",
    get_settings: () => ({ active_mode_id: "default", modes: [{ id: "default", name: "Base" }], overlay_idle_behavior: "Visible" }),
    get_overlay_initial_state: () => ({ kind: "Hidden" }),
    report_overlay_visual_metrics: () => ({ overlayScale: 1, layoutScale: 1, pageZoomApplied: false }),
    get_effective_stack: () => ({ text_processing_active: false }),
    get_modes_stack_health: () => [],
    ...answers,
  };
  const shell: ShellObject = {
    windowLabel: "overlay",
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push({ cmd, args });
      const answer = table[cmd];
      if (!answer) return null;
      return answer(args);
    }),
    listen: vi.fn(async (event: string, handler: Handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    }),
    emit: vi.fn(async (event: string, payload?: unknown) => {
      emitted.push({ cmd: event, args: payload });
    }),
    emitTo: vi.fn(async () => {}),
  };
  (globalThis as { __ORVEL_SHELL__?: ShellObject }).__ORVEL_SHELL__ = shell;
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload }));
  const held = () => [...listeners.values()].reduce((n, s) => n + s.size, 0);
  const named = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { calls, emitted, emit, held, named, table };
}

async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

let shell: ReturnType<typeof installShell>;
let c: OverlayController;

async function started(answers: Record<string, (args: unknown) => unknown> = {}) {
  shell = installShell(answers);
  c = new OverlayController(undefined, () => Date.now());
  await c.start();
  await settle();
  return c;
}

const send = async (record: unknown) => {
  shell.emit("overlay-state", record);
  await settle();
};

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  c?.stop();
  vi.useRealTimers();
  delete (globalThis as { __ORVEL_SHELL__?: ShellObject }).__ORVEL_SHELL__;
});

describe("start-up", () => {
  it("falls back to the idle pill and says it is ready twice", async () => {
    await started();
    expect(c.state.kind).toBe("Dormant");
    expect(c.state.mode_name).toBe("Plain");
    expect(c.tier).toBe("Dormant");
    expect(shell.named("overlay_frontend_ready")).toHaveLength(2);
    expect(shell.named("overlay_trace_js")[0].args).toEqual({ event: "platform", detail: "linux" });
  });

  it("takes the initial state when one is given", async () => {
    await started({ get_overlay_initial_state: () => ({ kind: "Error", message: "boom", can_retranscribe: false }) });
    expect(c.state.kind).toBe("Error");
    expect(c.tier).toBe("Mini");
  });

  it("treats a failed platform query as windows", async () => {
    await started({
      get_platform: () => {
        throw "no";
      },
    });
    expect(c.platform).toBe("windows");
    expect(shell.named("report_overlay_visual_metrics")).toHaveLength(0);
  });

  it("ends every subscription on stop and closes the menu claim", async () => {
    await started();
    expect(shell.held()).toBeGreaterThan(0);
    c.stop();
    expect(shell.held()).toBe(0);
    expect(shell.named("set_overlay_menu_open").at(-1)!.args).toEqual({ open: false, rect: null });
  });
});

describe("state records", () => {
  it("takes valid records from both roads and drops invalid ones", async () => {
    await started();
    await send({ kind: "Recording", level: 0.5 });
    expect(c.state.kind).toBe("Recording");
    await send({ kind: "Recording", level: "loud" });
    expect(c.state.level).toBe(0.5);
    shell.emit("overlay-state-broadcast", { kind: "Processing", attempt: 1, elapsed_secs: 0, expected_secs: 120 });
    await settle();
    expect(c.state.kind).toBe("Processing");
    expect(c.announcement).toBe("Transcribing");
    expect(shell.named("resize_overlay_to").map((x) => (x.args as { size: string }).size)).toContain("Mini");
  });

  it.each([
    ["Success", { copied: false }, 2000],
    ["Status", { message: "No speech detected" }, 1800],
    ["Cancelling", {}, 1800],
    ["SensitiveAppPeek", {}, 2600],
    ["Error", { message: "boom", can_retranscribe: false }, 8000],
  ])("%s returns to idle after %d ms", async (kind, fields, ms) => {
    await started();
    await send({ kind, ...fields });
    expect(c.state.kind).toBe(kind);
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(c.state.kind).toBe(kind);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(c.state.kind).toBe("Dormant");
    expect(c.tier).toBe("Dormant");
  });

  it("a newer state makes an older return to idle a no-op", async () => {
    await started();
    await send({ kind: "Status", message: "No speech detected" });
    await vi.advanceTimersByTimeAsync(1000);
    await send({ kind: "Recording", level: 0.1 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(c.state.kind).toBe("Recording");
  });

  it("holds a Success until 1.5 s after a retry began", async () => {
    await started();
    await send({ kind: "Processing", attempt: 1 });
    await send({ kind: "Processing", attempt: 2, message: "Retry 2/3" });
    await vi.advanceTimersByTimeAsync(500);
    await send({ kind: "Success", word_count: 2 });
    expect(c.state.kind).toBe("Processing");
    await vi.advanceTimersByTimeAsync(999);
    expect(c.state.kind).toBe("Processing");
    await vi.advanceTimersByTimeAsync(1);
    expect(c.state.kind).toBe("Success");
  });

  it("takes a Success at once after a first attempt", async () => {
    await started();
    await send({ kind: "Processing", attempt: 1 });
    await send({ kind: "Success", word_count: 2 });
    expect(c.state.kind).toBe("Success");
  });

  it("shows a mode switch on the idle pill as a note and stays idle", async () => {
    await started();
    await send({ kind: "Status", message: "Mode: Email" });
    expect(c.state.kind).toBe("Dormant");
    expect(c.note).toBe("Switch to Email");
    await vi.advanceTimersByTimeAsync(1800);
    expect(c.note).toBeNull();
  });

  it("a mode status during a dictation is shown as the state", async () => {
    await started();
    await send({ kind: "Recording", level: 0 });
    await send({ kind: "Status", message: "Mode: Email" });
    expect(c.state.kind).toBe("Status");
    expect(c.state.message).toBe("Switch to Email");
  });

  it("remembers whether the dictation is sensitive through processing", async () => {
    await started({ get_settings: () => ({ stt_config: { mode: "Local" } }) });
    await send({ kind: "Recording", level: 0, sensitive_app: true });
    await send({ kind: "Processing", attempt: 1 });
    expect(c.sensitive).toBe(true);
    expect(c.egressLocal).toBe(true);
    await send({ kind: "Success" });
    expect(c.sensitive).toBe(false);
  });

  it("follows the recovery request only while hidden", async () => {
    await started({ get_overlay_initial_state: () => ({ kind: "Hidden" }) });
    await send({ kind: "Hidden" });
    shell.table.get_overlay_initial_state = () => ({ kind: "Dormant", mode_name: "Email" });
    shell.emit("overlay-recover", 1);
    await settle();
    expect(c.state.kind).toBe("Dormant");
    expect(c.state.mode_name).toBe("Email");
  });
});

describe("idle behaviour", () => {
  it("with Hidden an error shows the window and the return to idle hides it", async () => {
    await started({ get_settings: () => ({ overlay_idle_behavior: "Hidden" }) });
    await send({ kind: "Error", message: "boom", can_retranscribe: false });
    shell.calls.length = 0;
    await vi.advanceTimersByTimeAsync(8000);
    await settle();
    expect(shell.named("hide_overlay_window")).toHaveLength(1);
  });

  it("with Visible the page never shows or hides the window", async () => {
    await started();
    await send({ kind: "Error", message: "boom", can_retranscribe: false });
    await vi.advanceTimersByTimeAsync(8000);
    c.pin();
    c.collapse();
    await settle();
    expect(shell.named("hide_overlay_window")).toHaveLength(0);
    expect(shell.named("show_overlay_window")).toHaveLength(0);
  });

  it("pinning the dot shows the window and grows the pill", async () => {
    await started({ get_settings: () => ({ overlay_idle_behavior: "HiddenWithPeek" }) });
    c.pin();
    await settle();
    expect(c.pinned).toBe(true);
    expect(c.tier).toBe("Mini");
    expect(shell.named("show_overlay_window")).toHaveLength(1);
    c.collapse();
    await settle();
    expect(c.tier).toBe("Dormant");
    expect(shell.named("hide_overlay_window")).toHaveLength(1);
  });
});

describe("actions", () => {
  it("retries an error that can be transcribed again, else starts a dictation", async () => {
    await started();
    await send({ kind: "Error", message: "boom", can_retranscribe: true });
    await c.retryAfterError();
    expect(shell.named("retranscribe_last")).toHaveLength(1);
    expect(c.state.kind).toBe("Error");
    await send({ kind: "Error", message: "boom", can_retranscribe: false });
    await c.retryAfterError();
    expect(shell.named("ui_toggle_dictation")).toHaveLength(1);
    expect(c.state.kind).toBe("Dormant");
  });

  it("cancel shows Cancelling at once while processing", async () => {
    await started();
    await send({ kind: "Processing", attempt: 1 });
    await c.cancel();
    expect(c.state.kind).toBe("Cancelling");
    expect(shell.named("cancel_transcription")).toHaveLength(1);
  });

  it.each([
    [() => true, "Copied"],
    [() => false, "No transcription yet"],
    [
      () => {
        throw "clipboard";
      },
      "Couldn’t copy",
    ],
  ])("copying the last text shows its feedback for 1.2 s", async (answer, want) => {
    await started({ copy_last_transcription: answer });
    await c.copyLast();
    expect(c.copyFeedback).toBe(want);
    await vi.advanceTimersByTimeAsync(1200);
    expect(c.copyFeedback).toBeNull();
  });

  it("a failed paste shows its hint for 4 s and only one paste runs at a time", async () => {
    let release: (v: unknown) => void = () => {};
    await started({
      retry_pending_injection: () =>
        new Promise((_, reject) => {
          release = reject;
        }),
    });
    await send({ kind: "ClipboardFallback", target_app_label: "gedit", char_count: 3 });
    const first = c.paste();
    void c.paste();
    expect(shell.named("retry_pending_injection")).toHaveLength(1);
    release("Paste failed: no window");
    await first;
    expect(c.pasteFailed).toBe(true);
    await vi.advanceTimersByTimeAsync(4000);
    expect(c.pasteFailed).toBe(false);
  });

  it("a mode needing a fix opens the fix instead of switching", async () => {
    await started({
      get_modes_stack_health: () => [{ mode_id: "email", voice_code: "model_missing" }],
    });
    await c.chooseMode("email");
    await c.chooseMode("default");
    expect(shell.named("open_health_fix_in_main")[0].args).toEqual({ code: "model_missing", modeId: "email" });
    expect(shell.named("set_active_mode")[0].args).toEqual({ modeId: "default" });
  });

  it("fix sends the record's code and mode, else the active mode", async () => {
    await started();
    await send({ kind: "NeedsFix", code: "dictation_off", message: "Dictation is off" });
    await c.fix();
    expect(shell.named("open_health_fix_in_main")[0].args).toEqual({ code: "dictation_off", modeId: "default" });
  });

  it("Escape closes an open menu first, even while recording", async () => {
    await started();
    await send({ kind: "Recording", level: 0 });
    await c.openContextMenu(10, 10, () => null);
    expect(c.onKey("Escape", { shift: false, ctrl: false, alt: false, meta: false })).toBe(true);
    expect(c.menuOpen).toBe(false);
    expect(shell.named("cancel_transcription")).toHaveLength(0);
    c.onKey("Escape", { shift: false, ctrl: false, alt: false, meta: false });
    await settle();
    expect(shell.named("cancel_transcription")).toHaveLength(1);
  });

  it("Customize pill asks the main window for the pill page", async () => {
    await started();
    await c.customizePill();
    expect(shell.emitted).toContainEqual({ cmd: "tray-navigate", args: "pill" });
    expect(shell.named("focus_main_window")).toHaveLength(1);
  });
});

describe("command review", () => {
  it("opens on progress, finishes on ready and closes on dismissal", async () => {
    await started();
    shell.emit("command-notch-progress", { command_id: "c1", command_name: "Summarise", partial_text: "Sh" });
    await settle();
    expect(c.review?.is_streaming).toBe(true);
    expect(c.tier).toBe("Full");
    expect(shell.named("set_overlay_cursor_ignore")[0].args).toEqual({ ignore: false });
    shell.emit("command-review-ready", { result_text: "Short summary." });
    await settle();
    expect(c.review).toMatchObject({ command_name: "Summarise", result_text: "Short summary.", is_streaming: false });
    // The review holds the pill: returns to idle wait for it.
    await send({ kind: "Status", message: "x" });
    await vi.advanceTimersByTimeAsync(1800);
    expect(c.tier).toBe("Full");
    shell.emit("command-notch-dismissed", null);
    await settle();
    expect(c.review).toBeNull();
    expect(c.tier).toBe("Dormant");
  });

  it("Enter inserts and Escape skips", async () => {
    await started({ retry_pending_injection: () => null });
    shell.emit("command-review-ready", { result_text: "Answer" });
    await settle();
    c.onKey("Enter", { shift: false, ctrl: false, alt: false, meta: false });
    await settle();
    expect(shell.named("retry_pending_injection")).toHaveLength(1);
    expect(c.review).toBeNull();
    shell.emit("command-review-ready", { result_text: "Answer" });
    await settle();
    c.onKey("Escape", { shift: false, ctrl: false, alt: false, meta: false });
    await settle();
    expect(shell.named("dismiss_command_review")).toHaveLength(1);
  });
});
