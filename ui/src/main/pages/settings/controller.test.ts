import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installShell, settle, type FakeShell } from "../../../../test/fakeShell";
import { SettingsController } from "./controller.svelte";
import { keyChecks } from "../../../lib/state/keyChecks.svelte";
import { ModelsController } from "./modelsController.svelte";

type Obj = Record<string, any>;

const record = (extra: Obj = {}) => ({
  onboarding_complete: true,
  hotkey: "Ctrl+Alt+Space",
  logging: { enabled: false, level: "Info", max_records: 2000 },
  provider_keys: { groq: "gsk_…WXYZ" },
  stt_config: { provider: "groq", api_keys: {} },
  ...extra,
});

function answers(saved: Obj[], settings: () => Obj = () => record()) {
  return {
    get_settings: settings,
    save_settings: (a: Obj) => {
      saved.push(a.newConfig);
      return null;
    },
    get_platform: () => "linux",
    check_model_requirements: () => ({ can_run: true, reason: null }),
    is_sidecar_available_for_model: () => true,
    get_app_data_path: () => "/home/u/.orvel",
  };
}

let shell: FakeShell;
let saved: Obj[];
let scrolled: string[];

async function started(extra: Record<string, (a: Obj) => unknown> = {}, target: Obj | null = null) {
  saved = [];
  shell = installShell({ ...answers(saved), ...extra });
  scrolled = [];
  const ctl = new SettingsController((id) => scrolled.push(id));
  await ctl.start(target as never, null);
  await settle();
  return ctl;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  shell?.remove();
});

describe("loading", () => {
  it("reads settings, platform and every local model's requirements and availability at once", async () => {
    const ctl = await started();
    expect(ctl.loaded).toBe(true);
    expect(ctl.platform).toBe("linux");
    expect(shell.named("check_model_requirements").map((a) => a.modelId).sort()).toEqual(
      ["moonshine_small", "parakeet_tdt_06b", "sensevoice", "whisper_base"],
    );
    expect(ctl.runtimeAvailable.sensevoice).toBe(true);
    expect((ctl.record as Obj).stt_config.local_model).toBe("sensevoice");
    expect(ctl.dataPath).toBe("/home/u/.orvel");
  });

  it("opens the target tab and section, scrolls to it and highlights it for 1600 ms", async () => {
    const ctl = await started({}, { tab: "connections", section: "model_library" });
    vi.advanceTimersByTime(0);
    expect(ctl.tab).toBe("connections");
    expect(ctl.open.model_library).toBe(true);
    expect(scrolled).toEqual(["settings-section-model_library"]);
    expect(ctl.highlighted).toBe("model_library");
    vi.advanceTimersByTime(1599);
    expect(ctl.highlighted).toBe("model_library");
    vi.advanceTimersByTime(1);
    expect(ctl.highlighted).toBeNull();
  });

  it("expands a section that starts collapsed when jumped to", async () => {
    const ctl = await started();
    expect(ctl.open.general_notifications).toBe(false);
    ctl.jump({ tab: "general", section: "general_notifications" });
    expect(ctl.open.general_notifications).toBe(true);
  });
});

describe("saving", () => {
  it("saves 400 ms after the last change, once", async () => {
    const ctl = await started();
    ctl.change((r) => (r.hotkey = "Ctrl+Alt+K"));
    vi.advanceTimersByTime(300);
    ctl.change((r) => (r.min_hold_ms = 500));
    vi.advanceTimersByTime(399);
    expect(saved).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ hotkey: "Ctrl+Alt+K", min_hold_ms: 500 });
    // The masked key is left out, so the stored one stays.
    expect(saved[0].provider_keys).toEqual({});
    // The platform is read again after a save.
    expect(shell.named("get_platform")).toHaveLength(2);
  });

  it("saves at once when asked, with max_records clamped", async () => {
    const ctl = await started();
    ctl.change((r) => ((r.logging as Obj).max_records = 100), { now: true });
    await settle();
    expect(saved[0].logging.max_records).toBe(500);
  });

  it("shows a failed save's message and logs it", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const ctl = await started({
      save_settings: () => {
        throw "Hold hotkey cannot be the same as the toggle hotkey.";
      },
    });
    ctl.change((r) => (r.toggle_dictation_hotkey = "Ctrl+Alt+Space"), { now: true });
    await settle();
    expect(ctl.saveError).toBe("Hold hotkey cannot be the same as the toggle hotkey.");
    expect(error).toHaveBeenCalledWith("Failed to save settings:", "Hold hotkey cannot be the same as the toggle hotkey.");
    error.mockRestore();
  });

  it("ignores announcements while a change waits or a save runs, then takes the stored record", async () => {
    let release!: () => void;
    const ctl = await started({
      save_settings: (a) =>
        new Promise((r) => {
          saved.push(a.newConfig as Obj);
          release = () => r(null);
        }),
    });
    ctl.change((r) => (r.hotkey = "Ctrl+Alt+K"));
    shell.emit("settings_updated", record({ hotkey: "Other" }));
    expect(ctl.record?.hotkey).toBe("Ctrl+Alt+K");
    vi.advanceTimersByTime(400);
    await settle();
    expect(ctl.saving).toBe(true);
    // The native side announces what it stored (after its clamps) before replying.
    shell.emit("settings_updated", record({ hotkey: "Ctrl+Alt+K", min_hold_ms: 2000 }));
    expect((ctl.record as Obj).min_hold_ms).toBeUndefined();
    release();
    await settle();
    expect((ctl.record as Obj).min_hold_ms).toBe(2000);
    // Idle: an announcement from elsewhere replaces the record.
    shell.emit("settings_updated", record({ hotkey: "From the tray" }));
    expect(ctl.record?.hotkey).toBe("From the tray");
  });

  it("keeps its record when an idle announcement repeats it, keys in any order", async () => {
    const ctl = await started();
    const before = ctl.record;
    const { logging, ...rest } = record();
    shell.emit("settings_updated", { logging: { max_records: 2000, level: "Info", enabled: false }, ...rest });
    expect(ctl.record).toBe(before);
    shell.emit("settings_updated", record({ logging: { enabled: false, level: "Info", max_records: 3000 } }));
    expect(ctl.record).not.toBe(before);
    expect((ctl.record as Obj).logging.max_records).toBe(3000);
  });

  it("a change made while a save runs is saved after it", async () => {
    let release!: () => void;
    const ctl = await started({
      save_settings: (a) =>
        new Promise((r) => {
          saved.push(structuredClone(a.newConfig as Obj));
          release = () => r(null);
        }),
    });
    ctl.change((r) => (r.hotkey = "Ctrl+Alt+A"), { now: true });
    await settle();
    ctl.change((r) => (r.hotkey = "Ctrl+Alt+B"), { now: true });
    await settle();
    expect(saved).toHaveLength(1);
    release();
    await settle();
    expect(saved.map((s) => s.hotkey)).toEqual(["Ctrl+Alt+A", "Ctrl+Alt+B"]);
    release();
    await settle();
  });

  it("leaving the page saves a waiting change and ends every timer and subscription", async () => {
    const ctl = await started({ get_runtime_capabilities: () => ({ permission_status: { steps: [] } }) });
    ctl.openTab("dictation");
    expect(ctl.holding.capabilities).toBe(true);
    ctl.change((r) => (r.hotkey = "Ctrl+Alt+L"));
    ctl.stop();
    await settle();
    expect(saved.map((s) => s.hotkey)).toEqual(["Ctrl+Alt+L"]);
    expect(ctl.holding).toEqual({ save: false, capabilities: false, highlight: false });
    expect(shell.held()).toBe(0);
  });
});

describe("runtime capabilities", () => {
  it("are read every 2.5 s on the General and Voice Input tabs only", async () => {
    const ctl = await started({ get_runtime_capabilities: () => ({ permission_status: { platform: "linux" } }) });
    ctl.openTab("dictation");
    await settle();
    const first = shell.named("get_runtime_capabilities").length;
    vi.advanceTimersByTime(2500);
    await settle();
    expect(shell.named("get_runtime_capabilities").length).toBe(first + 1);
    ctl.openTab("about");
    vi.advanceTimersByTime(10_000);
    await settle();
    expect(shell.named("get_runtime_capabilities").length).toBe(first + 1);
    ctl.stop();
  });

  it("stop being polled when the build has no such command", async () => {
    const ctl = await started();
    ctl.openTab("general");
    await settle();
    expect(ctl.capabilitiesUnavailable).toBe(true);
    expect(ctl.holding.capabilities).toBe(false);
    ctl.stop();
  });
});

describe("the AI & Models tab", () => {
  const modelAnswers = (extra: Record<string, (a: Obj) => unknown> = {}) => ({
    get_model_status: () => ({ sensevoice: { installed: false, status: "NotInstalled" } }),
    get_runtime_status: () => [
      { sidecar_id: "sherpa-onnx", installed: false, available_on_platform: true, dependent_model_ids: ["sensevoice"] },
      { sidecar_id: "whisper-cpp", installed: true, available_on_platform: false, dependent_model_ids: ["whisper_base"] },
    ],
    ...extra,
  });

  it("tests the typed key, else the stored one, and sends nothing without a key", async () => {
    const ctl = await started(modelAnswers({ test_provider_key: () => true }));
    const m = new ModelsController(ctl);
    await m.testKey("openai");
    expect(shell.named("test_provider_key")).toEqual([]);
    await m.testKey("groq");
    expect(shell.named("test_provider_key")).toEqual([{ provider: "groq", apiKey: "gsk_…WXYZ" }]);
    expect(m.tests.groq).toEqual({ kind: "valid" });
    m.typed.openai = "  sk-typed  ";
    shell.answers.test_provider_key = () => false;
    await m.testKey("openai");
    expect(shell.named("test_provider_key")[1]).toEqual({ provider: "openai", apiKey: "sk-typed" });
    expect(m.tests.openai).toEqual({ kind: "error", text: "openai didn't accept this key. Check that you copied all of it, then test it again." });
    shell.answers.test_provider_key = () => {
      throw "API returned 401 Unauthorized";
    };
    await m.testKey("openai");
    expect(m.tests.openai).toEqual({ kind: "error", text: "openai refused this key. Check that you copied all of it, or create a new key." });
    shell.answers.test_provider_key = () => {
      throw "DNS lookup failed: Could not resolve host: api.openai.com";
    };
    await m.testKey("openai");
    expect(m.tests.openai).toEqual({ kind: "error", text: "Couldn't reach openai. Check your internet connection, then test the key again." });
  });

  it("tells a passed check, an unreachable service and a refused key apart for the stored key", async () => {
    keyChecks.forget("groq");
    const ctl = await started(modelAnswers({ test_provider_key: () => true }));
    const m = new ModelsController(ctl);
    expect(keyChecks.forRecord(ctl.record, "groq").kind).toBe("unchecked");
    await m.testKey("groq");
    expect(keyChecks.forRecord(ctl.record, "groq").kind).toBe("ok");
    shell.answers.test_provider_key = () => {
      throw "connection failed: Couldn't connect to server";
    };
    await m.testKey("groq");
    expect(keyChecks.forRecord(ctl.record, "groq").kind).toBe("unreachable");
    shell.answers.test_provider_key = () => {
      throw "API returned 403 Forbidden";
    };
    await m.testKey("groq");
    expect(keyChecks.forRecord(ctl.record, "groq").kind).toBe("refused");
    // A typed key's test says nothing of the stored one.
    shell.answers.test_provider_key = () => true;
    m.typed.groq = "gsk-other";
    await m.testKey("groq");
    expect(keyChecks.forRecord(ctl.record, "groq").kind).toBe("refused");
  });

  it("checks a key once it is saved, or carries over the test of that key", async () => {
    let stored = "sk-n…ewky";
    const ctl = await started(
      modelAnswers({
        set_provider_key: (a) => record({ provider_keys: { groq: "gsk_…WXYZ", [a.provider as string]: stored } }),
        test_provider_key: () => {
          throw "API returned 401 Unauthorized";
        },
      }),
    );
    const m = new ModelsController(ctl);
    m.typed.openai = "sk-newkey";
    await m.saveKey("openai");
    expect(shell.named("test_provider_key")).toEqual([{ provider: "openai", apiKey: "sk-n…ewky" }]);
    expect(keyChecks.forRecord(ctl.record, "openai").kind).toBe("refused");
    shell.answers.test_provider_key = () => true;
    stored = "sk-o…ther";
    m.typed.openai = "sk-other";
    await m.testKey("openai");
    await m.saveKey("openai");
    expect(shell.named("test_provider_key")).toHaveLength(2);
    expect(keyChecks.forRecord(ctl.record, "openai").kind).toBe("ok");
  });

  it("saves a typed key, takes the returned record and clears the field", async () => {
    const ctl = await started(
      modelAnswers({ set_provider_key: (a) => record({ provider_keys: { groq: "gsk_…WXYZ", [a.provider as string]: "sk-n…ewky" } }) }),
    );
    const m = new ModelsController(ctl);
    m.typed.openai = " sk-newkey ";
    await m.saveKey("openai");
    expect(shell.named("set_provider_key")).toEqual([{ provider: "openai", apiKey: "sk-newkey" }]);
    expect((ctl.record as Obj).provider_keys.openai).toBe("sk-n…ewky");
    expect(m.typed.openai).toBe("");
    // Nothing typed: nothing sent.
    await m.saveKey("openai");
    expect(shell.named("set_provider_key")).toHaveLength(1);
  });

  it("shows why a download failed and drops its progress", async () => {
    const ctl = await started(
      modelAnswers({
        download_model: () => {
          throw "install_runtime_first";
        },
      }),
    );
    const m = new ModelsController(ctl);
    await m.download("sensevoice");
    expect(m.modelErrors.sensevoice).toBe("Install the runtime first, then download this model.");
    expect(m.modelProgress.sensevoice).toBeUndefined();
    expect(shell.named("start_local_model")).toEqual([]);
  });

  it("starts a downloaded model when its runtime is available, and shows the progress meanwhile", async () => {
    let finish!: () => void;
    const ctl = await started(
      modelAnswers({
        download_model: () => new Promise((r) => (finish = () => r(null))),
        start_local_model: () => null,
      }),
    );
    const m = new ModelsController(ctl);
    m.start();
    await settle();
    const pending = m.download("sensevoice");
    await settle();
    shell.emit("model-download-progress", { model_type: "sensevoice", downloaded_bytes: 512, total_bytes: 1024, percent: 50 });
    expect(m.modelProgress.sensevoice).toEqual({ percent: 50, downloaded: 512, total: 1024 });
    finish();
    await pending;
    expect(shell.named("start_local_model")).toEqual([{ modelId: "sensevoice" }]);
    expect(m.modelProgress.sensevoice).toBeUndefined();
    m.stop();
    expect(m.holding).toBe(false);
  });

  it("polls model and runtime status every 2 s and knows what this platform cannot run", async () => {
    const ctl = await started(modelAnswers());
    const m = new ModelsController(ctl);
    m.start();
    await settle();
    expect(m.available("sensevoice")).toBe(true);
    expect(m.available("whisper_base")).toBe(false);
    const before = shell.named("get_model_status").length;
    vi.advanceTimersByTime(2000);
    await settle();
    expect(shell.named("get_model_status").length).toBe(before + 1);
    expect(shell.named("get_runtime_status").length).toBe(before + 1);
    m.stop();
  });

  it("asks before uninstalling a runtime, naming the models to remove first", async () => {
    const ctl = await started(
      modelAnswers({
        get_model_status: () => ({ sensevoice: { installed: true, status: "Stopped" } }),
        uninstall_runtime: () => null,
      }),
    );
    const m = new ModelsController(ctl);
    await m.refresh();
    const asked = m.uninstallRuntime("sherpa-onnx");
    await settle();
    expect(ctl.confirmation?.text).toBe("Uninstall this runtime? You must remove 1 model first.");
    ctl.confirmation!.resolve(false);
    await asked;
    expect(shell.named("uninstall_runtime")).toEqual([]);
    const again = m.uninstallRuntime("sherpa-onnx");
    await settle();
    ctl.confirmation!.resolve(true);
    await again;
    expect(shell.named("uninstall_runtime")).toEqual([{ sidecarId: "sherpa-onnx" }]);
  });
});
