import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShellObject } from "../src/lib/bridge";
import { settingsState } from "../src/lib/state/settings.svelte";
import { liveDictation } from "../src/lib/stores";
import { FrameController } from "../src/main/frame/controller.svelte";
import { navigation } from "../src/main/navigation.svelte";

type Handler = (e: { event: string; payload: unknown }) => void;

// A stand-in for the shell's injected object: answers commands from a table
// and keeps the listeners so a test can emit events and count what is held.
function installShell(answers: Record<string, (args: unknown) => unknown>) {
  const listeners = new Map<string, Set<Handler>>();
  const calls: string[] = [];
  const shell: ShellObject = {
    windowLabel: "main",
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push(cmd);
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(args);
    }),
    listen: vi.fn(async (event: string, handler: Handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    }),
    emit: vi.fn(async () => {}),
    emitTo: vi.fn(async () => {}),
  };
  (globalThis as { __ORVEL_SHELL__?: ShellObject }).__ORVEL_SHELL__ = shell;
  const held = () => [...listeners.values()].reduce((n, s) => n + s.size, 0);
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload }));
  return { shell, calls, held, emit };
}

const record = (extra: Record<string, unknown> = {}) => ({
  onboarding_complete: true,
  dictation_enabled: true,
  modes: [{ id: "default", name: "Base" }],
  active_mode_id: "default",
  ...extra,
});

const baseAnswers = (settings: () => unknown) => ({
  get_settings: settings,
  get_platform: () => "linux",
  get_app_version: () => "1.0.0-beta.5",
  get_db_status: () => ({ ok: true }),
  get_aggregate_stats: () => ({ last_latency_ms: 412 }),
  get_sync_status: () => ({ enabled: false, lastSyncAt: null, syncing: false, error: null }),
  get_modes_stack_health: () => [],
  prime_macos_accessibility: () => null,
});

async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  settingsState.record = null;
  settingsState.loaded = false;
  navigation.open("home");
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { __ORVEL_SHELL__?: unknown }).__ORVEL_SHELL__;
});

describe("frame start-up", () => {
  it("retries the settings load and then loads the chips' data", async () => {
    let attempts = 0;
    const { calls } = installShell(
      baseAnswers(() => {
        if (++attempts < 3) throw "config busy";
        return record();
      }),
    );
    const frame = new FrameController();
    const started = frame.start("", null);
    await vi.advanceTimersByTimeAsync(400 + 800);
    await started;
    await settle();
    expect(attempts).toBe(3);
    expect(settingsState.loaded).toBe(true);
    expect(frame.onboardingOpen).toBe(false);
    expect(settingsState.platform).toBe("linux");
    expect(frame.lastLatencyMs).toBe(412);
    expect(frame.version).toBe("1.0.0-beta.5");
    // Commands not offered yet leave their chips in the unavailable state.
    expect(frame.accountUnavailable).toBe(true);
    expect(frame.attention).toBe(false);
    expect(calls).toContain("get_db_status");
    frame.stop();
  });

  it("shows the frame without settings when every attempt fails", async () => {
    installShell(baseAnswers(() => Promise.reject("down")));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const frame = new FrameController();
    const started = frame.start("", null);
    await vi.advanceTimersByTimeAsync(5000);
    await started;
    expect(settingsState.loaded).toBe(true);
    expect(settingsState.record).toBeNull();
    expect(settingsState.platform).toBe("linux");
    expect(error).toHaveBeenCalledWith("Failed to load settings after retries:", "down");
    frame.stop();
  });

  it("opens the onboarding gate unless the query suppresses it", async () => {
    const { calls } = installShell(baseAnswers(() => record({ onboarding_complete: false })));
    const gated = new FrameController();
    await gated.start("", null);
    expect(gated.onboardingOpen).toBe(true);
    expect(calls).toContain("prime_macos_accessibility");
    gated.stop();

    const skipped = new FrameController();
    await skipped.start("?skipOnboarding=1", null);
    expect(skipped.onboardingOpen).toBe(false);
    skipped.stop();
  });
});

describe("frame events", () => {
  it("follows settings_updated, app_reset, tray-navigate and open-health-fix", async () => {
    const { emit } = installShell(baseAnswers(() => record()));
    const frame = new FrameController();
    await frame.start("", null);
    await settle();

    emit("settings_updated", record({ dictation_enabled: false }));
    expect(settingsState.record?.dictation_enabled).toBe(false);
    emit("settings_updated", "not a record");
    expect(settingsState.record?.dictation_enabled).toBe(false);
    emit("settings_updated", record({ onboarding_complete: false }));
    expect(frame.onboardingOpen).toBe(true);
    emit("settings_updated", record());
    expect(frame.onboardingOpen).toBe(false);
    emit("app_reset", null);
    expect(frame.onboardingOpen).toBe(true);

    emit("tray-navigate", "history");
    expect(navigation.page).toBe("history");
    emit("tray-navigate", "notes");
    expect(navigation.page).toBe("history");

    emit("open-health-fix", { code: "no_provider", mode_id: "m7" });
    expect(navigation.page).toBe("dictation-mode-detail");
    expect(navigation.selectedModeId).toBe("m7");
    emit("open-health-fix", { code: "cloud_key_missing", mode_id: "" });
    expect(navigation.page).toBe("settings");
    expect(navigation.settingsTarget).toEqual({ tab: "connections", section: "model_library" });

    emit("transcription-saved", { latency_ms: 987 });
    expect(frame.lastLatencyMs).toBe(987);
    emit("transcription-saved", { latency_ms: "fast" });
    expect(frame.lastLatencyMs).toBe(987);
    frame.stop();
  });

  it("keeps the live state from the page while the window is hidden and tells the latest when it shows", async () => {
    const { emit } = installShell(baseAnswers(() => record()));
    const docListeners = new Set<() => void>();
    const fakeDoc = {
      visibilityState: "hidden",
      addEventListener: (_: string, f: () => void) => docListeners.add(f),
      removeEventListener: (_: string, f: () => void) => docListeners.delete(f),
    };
    const win = { document: fakeDoc, addEventListener: () => {}, removeEventListener: () => {} } as unknown as Window;
    const frame = new FrameController();
    await frame.start("", win);
    await settle();
    const phases: string[] = [];
    const unsubscribe = liveDictation.subscribe((s) => phases.push(s.phase));
    const told = phases.length;
    for (const kind of ["Listening", "Recording", "Processing"]) emit("overlay-state-broadcast", { kind, level: 0.4 });
    expect(phases.length).toBe(told);
    fakeDoc.visibilityState = "visible";
    docListeners.forEach((f) => f());
    expect(phases.at(-1)).toBe("processing");
    emit("overlay-state-broadcast", { kind: "Success" });
    expect(phases.at(-1)).toBe("idle");
    // Leaving the page lets go of the hold.
    fakeDoc.visibilityState = "hidden";
    docListeners.forEach((f) => f());
    frame.stop();
    emit("overlay-state-broadcast", { kind: "Listening" });
    liveDictation.apply({ kind: "Listening" });
    expect(phases.at(-1)).toBe("listening");
    liveDictation.apply({ kind: "Dormant" });
    unsubscribe();
  });

  it("releases every subscription and timer when the window unmounts", async () => {
    const { held, calls } = installShell(baseAnswers(() => record()));
    const frame = new FrameController();
    await frame.start("", null);
    await settle();
    expect(held()).toBe(9);
    expect(frame.holding.timers).toBe(3);

    frame.stop();
    expect(held()).toBe(0);
    expect(frame.holding.timers).toBe(0);
    const before = calls.length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(calls.length).toBe(before);
  });

  it("releases subscriptions that resolve after the unmount", async () => {
    const { held } = installShell(baseAnswers(() => new Promise(() => {})));
    const frame = new FrameController();
    void frame.start("", null);
    frame.stop();
    await settle();
    expect(held()).toBe(0);
  });

  it("polls sync every 15 s and storage every 30 s", async () => {
    const { calls } = installShell(baseAnswers(() => record()));
    const frame = new FrameController();
    await frame.start("", null);
    await settle();
    const count = (c: string) => calls.filter((x) => x === c).length;
    const sync0 = count("get_sync_status");
    const db0 = count("get_db_status");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(count("get_sync_status") - sync0).toBe(2);
    expect(count("get_db_status") - db0).toBe(1);
    frame.stop();
  });

  it("counts a failed storage check as disconnected", async () => {
    const answers = baseAnswers(() => record());
    answers.get_db_status = () => {
      throw "db locked";
    };
    installShell(answers);
    const frame = new FrameController();
    await frame.start("", null);
    await settle();
    expect(frame.dbOk).toBe(false);
    frame.stop();
  });

  it("recomputes the attention mark at most once in 5 s of focus changes", async () => {
    const answers: Record<string, (a: unknown) => unknown> = baseAnswers(() => record());
    let capsCalls = 0;
    answers.get_runtime_capabilities = () => {
      capsCalls++;
      return {
        permission_status: { platform: "linux", microphone: { state: "needs_action", actionable: true, message: "No microphone found." } },
      };
    };
    installShell(answers);
    const frame = new FrameController();
    await frame.start("", null);
    await settle();
    expect(frame.attention).toBe(true);
    const base = capsCalls;
    await vi.advanceTimersByTimeAsync(6000);
    frame.maybeRecomputeAttention();
    frame.maybeRecomputeAttention();
    await settle();
    expect(capsCalls - base).toBe(1);
    frame.stop();
  });
});
