import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ModesController, PAGE_SAVE_DELAY_MS } from "../src/main/pages/modes/controller.svelte";
import type { Mode } from "../src/main/pages/modes/logic";
import { installShell, settle, type FakeShell } from "./fakeShell";

function deferred() {
  let resolve!: (v?: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const emailMode = (): Mode => ({ id: "email", name: "Email", improve_enabled: true, is_builtin: true, is_deletable: true, ai_instructions: "" });

function record(modes: Mode[] = [{ id: "default", name: "Base", is_deletable: false }, emailMode()]) {
  return { modes, active_mode_id: "default", formatting: { voice_commands: false }, pause_media_during_dictation: true, duck_other_audio_during_dictation: true };
}

describe("modes page", () => {
  let shell: FakeShell;
  let stored: ReturnType<typeof record>;
  let c: ModesController;

  beforeEach(() => {
    stored = record();
    shell = installShell({
      get_platform: () => "linux",
      get_settings: () => structuredClone(stored),
      get_model_catalog: () => [],
      list_missing_builtin_modes: () => [],
      get_modes_stack_health: () => [],
      update_mode: ({ mode }) => {
        const m = mode as Mode;
        stored.modes = stored.modes.map((x) => (x.id === m.id ? m : x));
        return null;
      },
      create_mode: ({ mode }) => {
        const m = { ...(mode as Mode), id: `id-${stored.modes.length}` };
        stored.modes.push(m);
        return m;
      },
      delete_mode: ({ modeId }) => {
        if (modeId === "default") throw "The Plain mode cannot be deleted.";
        stored.modes = stored.modes.filter((m) => m.id !== modeId);
        return null;
      },
      save_settings: ({ newConfig }) => {
        stored = structuredClone(newConfig) as typeof stored;
        return null;
      },
      set_active_mode: ({ modeId }) => {
        stored.active_mode_id = modeId as string;
        return null;
      },
    });
    c = new ModesController();
  });
  afterEach(() => {
    c.stop();
    shell.remove();
    vi.useRealTimers();
  });

  it("coalesces quick edits: two calls at most, the second carrying both edits", async () => {
    await c.start();
    const gate = deferred();
    const answer = shell.answers.update_mode;
    shell.answers.update_mode = async (args) => {
      if (shell.named("update_mode").length === 1) await gate.promise;
      return answer(args);
    };
    c.editMode("email", (m) => (m.name = "Mail"));
    c.editMode("email", (m) => (m.ai_instructions = "Be brief"));
    c.editMode("email", (m) => (m.name = "Mail 2"));
    await settle();
    expect(shell.named("update_mode")).toHaveLength(1);
    gate.resolve();
    await c.saves.idle();
    await settle();
    const sent = shell.named("update_mode").map((a) => a.mode as Mode);
    expect(sent).toHaveLength(2);
    expect(sent[0].name).toBe("Mail");
    expect(sent[1]).toMatchObject({ name: "Mail 2", ai_instructions: "Be brief" });
    expect(stored.modes[1].name).toBe("Mail 2");
    // The page reads the settings again once the queue drained.
    expect(shell.calls.map((x) => x.cmd).lastIndexOf("get_settings")).toBeGreaterThan(shell.calls.map((x) => x.cmd).lastIndexOf("update_mode"));
  });

  it("saves a mode with an engine or languages of its own with the whole record", async () => {
    await c.start();
    c.editMode("email", (m) => (m.language_model = { provider: "openai", model_id: "gpt-4.1-mini" }));
    await c.saves.idle();
    await settle();
    expect(shell.named("update_mode")).toHaveLength(0);
    const saves = shell.named("save_settings");
    expect(saves).toHaveLength(1);
    const sent = (saves[0].newConfig as { modes: Mode[] }).modes.find((m) => m.id === "email");
    expect(sent?.language_model).toEqual({ provider: "openai", model_id: "gpt-4.1-mini" });
    expect(stored.modes.find((m) => m.id === "email")?.language_model?.provider).toBe("openai");

    // A later edit of that mode keeps the engine too.
    c.editMode("email", (m) => (m.name = "Mail"));
    await c.saves.idle();
    await settle();
    expect(shell.named("update_mode")).toHaveLength(0);
    const kept = stored.modes.find((m) => m.id === "email");
    expect(kept?.name).toBe("Mail");
    expect(kept?.language_model?.provider).toBe("openai");

    // The default mode and a mode that follows the globals use update_mode.
    c.editMode("default", (m) => (m.voice_model = { provider: "groq", model_id: "whisper-large-v3" }));
    await c.saves.idle();
    await settle();
    expect(shell.named("update_mode")).toHaveLength(1);
  });

  it("keeps going after a failed save and shows its error", async () => {
    await c.start();
    let first = true;
    const answer = shell.answers.update_mode;
    shell.answers.update_mode = async (args) => {
      if (first) {
        first = false;
        throw "disk full";
      }
      return answer(args);
    };
    c.editMode("email", (m) => (m.name = "A"));
    c.editMode("email", (m) => (m.name = "B"));
    await c.saves.idle();
    await settle();
    expect(shell.named("update_mode")).toHaveLength(2);
    expect(c.error).toBe("disk full");
    expect(stored.modes[1].name).toBe("B");
  });

  it("ignores a settings read that lands while an edit waits", async () => {
    await c.start();
    const gate = deferred();
    shell.answers.update_mode = async () => {
      await gate.promise;
      return null;
    };
    c.editMode("email", (m) => (m.name = "Local"));
    stored.modes[1].name = "Stale";
    await c.load();
    expect(c.mode("email")!.name).toBe("Local");
    shell.emit("settings_updated", structuredClone(stored));
    expect(c.mode("email")!.name).toBe("Local");
    gate.resolve();
    await c.saves.idle();
  });

  it("creates a new mode with the fixed fields and names duplicates", async () => {
    stored.modes.push({ id: "copy", name: "Copy of Email" });
    await c.start();
    const created = await c.createMode();
    expect(created?.id).toBeTruthy();
    expect(shell.named("create_mode")[0].mode).toMatchObject({ id: "", name: "New mode", icon: "ph:pencil", improve_enabled: true, is_deletable: true });
    await c.duplicate("email");
    const dup = shell.named("create_mode")[1].mode as Mode;
    expect(dup).toMatchObject({ id: "", name: "Copy of Email (2)", is_builtin: false, is_deletable: true });
  });

  it("duplicates with the last edit, after its save", async () => {
    await c.start();
    c.editMode("email", (m) => (m.ai_instructions = "latest"));
    await c.duplicate("email");
    const order = shell.calls.map((x) => x.cmd).filter((x) => x === "update_mode" || x === "create_mode");
    expect(order).toEqual(["update_mode", "create_mode"]);
    expect((shell.named("create_mode")[0].mode as Mode).ai_instructions).toBe("latest");
  });

  it("never deletes the default mode", async () => {
    await c.start();
    expect(await c.deleteMode("default")).toBe(false);
    expect(shell.named("delete_mode")).toHaveLength(0);
    expect(await c.deleteMode("email")).toBe(true);
    expect(shell.named("delete_mode")).toEqual([{ modeId: "email" }]);
    expect(c.mode("email")).toBeUndefined();
  });

  it("saves page-wide toggles once, 400 ms after the last change; pausing off turns quieting off", async () => {
    vi.useFakeTimers();
    await c.start();
    c.setMedia(false, c.duckAudio);
    c.setVoiceCommands(true);
    c.setFeature("fidelity", true);
    await vi.advanceTimersByTimeAsync(PAGE_SAVE_DELAY_MS - 50);
    expect(shell.named("save_settings")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    const saves = shell.named("save_settings");
    expect(saves).toHaveLength(1);
    expect(saves[0].newConfig).toMatchObject({
      pause_media_during_dictation: false,
      duck_other_audio_during_dictation: false,
      formatting: { voice_commands: true },
      decision_features: { fidelity: true, sense_enabled: true, intent: false, passthrough: false, smart_auto_switch: false },
    });
  });

  it("sets and clears the default mode", async () => {
    await c.start();
    await c.setActive("email");
    expect(c.activeId).toBe("email");
    await c.setActive("default");
    expect(shell.named("set_active_mode")).toEqual([{ modeId: "email" }, { modeId: "default" }]);
  });

  it("drops its subscriptions when left", async () => {
    await c.start();
    await settle();
    expect(shell.held()).toBeGreaterThan(0);
    c.stop();
    expect(shell.held()).toBe(0);
  });
});
