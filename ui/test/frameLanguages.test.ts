// @vitest-environment jsdom
// The frame (sidebar and status bar) and the overlay rendered in each of the
// four languages: every text a user can see or hear there (text, title,
// accessible name) must come from that language's table. Values that are
// data, not interface texts (mode names, e-mail, hotkeys, versions, numbers),
// are named per rendering and taken out before the check.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCALES, TABLES, type Locale } from "../src/lib/i18n";
import { settingsState } from "../src/lib/state/settings.svelte";
import { liveDictation } from "../src/lib/stores";
import { FrameController } from "../src/main/frame/controller.svelte";
import Sidebar from "../src/main/frame/Sidebar.svelte";
import StatusBar from "../src/main/frame/StatusBar.svelte";
import { greeting } from "../src/main/pages/home/logic";
import Overlay from "../src/overlay/Overlay.svelte";
import { installShell, settle, type FakeShell } from "./fakeShell";

// Each table text as a pattern: its {fields} stand for any value.
function patterns(locale: Locale): RegExp[] {
  const out: RegExp[] = [];
  for (const value of Object.values(TABLES[locale])) {
    for (const text of typeof value === "string" ? [value] : value) {
      // Around a field, blanks may go with an empty value.
      const parts = text.split(/\{\w+\}/).map((p, i, all) => {
        const trimmed = (i > 0 ? p.trimStart() : p).trimEnd();
        const kept = i < all.length - 1 ? trimmed : i > 0 ? p.trimStart() : p;
        return kept.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      });
      out.push(new RegExp(`^${parts.join("\\s*[\\s\\S]*?\\s*")}$`));
    }
  }
  return out;
}

// What the document shows: each text node's text, and every title,
// aria-label and placeholder, trimmed, without the given data values.
function shownTexts(root: Element, data: string[]): string[] {
  const out: string[] = [];
  const strip = (s: string) => {
    let rest = s;
    for (const d of data) rest = rest.split(d).join(" ");
    return rest.trim();
  };
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n: Node | null = walker.currentNode; n; n = walker.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) {
      const parent = n.parentElement;
      if (parent?.closest("style, script")) continue;
      const s = (n.textContent ?? "").trim();
      if (s) out.push(s);
    } else {
      const el = n as Element;
      for (const a of ["title", "aria-label", "placeholder"]) {
        const v = el.getAttribute(a);
        if (v?.trim()) out.push(v.trim());
      }
    }
  }
  return out.filter((s) => strip(s) !== "" && !/^[\d\s:.,·+→←…()%v-]*$/.test(strip(s)));
}

function outsideTables(texts: string[], locale: Locale, data: string[]): string[] {
  const ps = patterns(locale);
  const whole = Object.values(TABLES[locale]).flatMap((v) => (typeof v === "string" ? [v] : [...v]));
  // The live card cuts long texts with "…": the cut start of a table text fits too.
  const fits = (s: string) =>
    ps.some((p) => p.test(s)) || (s.endsWith("…") && whole.some((w) => w.startsWith(s.slice(0, -1))));
  // A text fits when it is a table text, or a table text with data in its fields.
  return texts.filter((s) => {
    if (fits(s)) return false;
    let rest = s;
    for (const d of data) rest = rest.split(d).join("");
    return !fits(rest.trim()) && rest.trim() !== "";
  });
}

const MODES = [
  { id: "default", name: "Base", accent_color: "oklch(62% 0.02 250)" },
  { id: "zz-mail", name: "Zmail", accent_color: "oklch(68% 0.1 220)", improve_enabled: true, context: { enabled: true } },
];

function settings(locale: Locale, extra: Record<string, unknown> = {}) {
  return {
    onboarding_complete: true,
    dictation_enabled: true,
    ui_locale: locale,
    hotkey: "Ctrl+Alt+Space",
    modes: MODES,
    active_mode_id: "zz-mail",
    theme_preference: "Auto",
    pending_update_version: "9.9.9",
    overlay_idle_behavior: "Visible",
    ...extra,
  };
}

let shell: FakeShell | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  Object.defineProperty(globalThis, "matchMedia", {
    configurable: true,
    value: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
  });
  globalThis.requestAnimationFrame = () => 0;
  globalThis.cancelAnimationFrame = () => {};
});
afterEach(() => {
  shell?.remove();
  shell = null;
  settingsState.record = null;
  settingsState.loaded = false;
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("the frame in each language", () => {
  // The live card's phases, each rendered once.
  const phases = [
    { kind: "Hidden" },
    { kind: "Recording", level: 0.3 },
    { kind: "Processing", elapsed_secs: 4 },
    { kind: "ClipboardFallback" },
    { kind: "Error", message: "" },
  ];

  it.each(LOCALES)("%s: the sidebar and the status bar show only table texts", async (locale) => {
    shell = installShell({ get_modes_stack_health: () => [] });
    settingsState.record = settings(locale) as never;
    settingsState.loaded = true;
    settingsState.platform = "linux";
    const frame = new FrameController();
    frame.version = "1.0.0-beta.5";
    frame.lastLatencyMs = 412;
    frame.dbOk = false;
    frame.sync = { enabled: true, lastSyncAt: new Date(Date.now() - 3 * 3600_000).toISOString(), syncing: false, error: "boom" } as never;
    frame.account = { email: "ada@example.org", name: "Ada Lovelace", signed_in: true } as never;
    const target = document.createElement("div");
    document.body.append(target);
    const data = ["Zmail", "ada@example.org", "Ctrl", "Alt", "Space", "1.0.0-beta.5", "9.9.9", "Groq", "Orvel", "AL"];
    const misses = new Set<string>();
    const seen = new Set<string>();
    for (const live of phases) {
      liveDictation.apply(live);
      const sidebar = mount(Sidebar, { target, props: { frame, locale } });
      const bar = mount(StatusBar, { target, props: { frame, locale, systemDark: false } });
      flushSync();
      // The mode menu too.
      target.querySelector<HTMLButtonElement>("[data-chip=mode]")?.click();
      flushSync();
      await settle();
      const texts = shownTexts(target, data);
      texts.forEach((x) => seen.add(x));
      for (const s of outsideTables(texts, locale, data)) misses.add(s);
      unmount(sidebar);
      unmount(bar);
    }
    expect([...misses]).toEqual([]);
    expect(seen).toContain(TABLES[locale]["dict.title"]);
    expect(seen).toContain(TABLES[locale]["status.mode"]);
  });

  it.each(LOCALES)("%s: the greeting comes from the table", (locale) => {
    for (const [hour, key] of [
      [9, "greeting.morning"],
      [14, "greeting.afternoon"],
      [20, "greeting.evening"],
    ] as const) {
      expect(greeting(new Date(2025, 0, 1, hour), locale)).toBe(TABLES[locale][key]);
    }
  });
});

describe("the overlay in each language", () => {
  const states: Record<string, unknown>[] = [
    { kind: "Dormant", mode_name: "Plain", last_transcription_preview: "hello there", can_retranscribe: true },
    { kind: "Dormant", mode_name: "Zmail" },
    { kind: "Starting" },
    { kind: "Listening", sensitive_app: true },
    { kind: "ShortPress" },
    { kind: "Recording", level: 0.4 },
    { kind: "Recording", level: 0.1, capture_silent: true },
    { kind: "Recording", level: 0.1, is_voice_edit: true, voice_edit_has_selection: true },
    { kind: "Recording", level: 0.2, context_active: true, context_sources: ["clipboard", "selection"] },
    { kind: "Processing", elapsed_secs: 3, expected_secs: 20, attempt: 1, message: null },
    { kind: "Processing", elapsed_secs: 12, expected_secs: 20, attempt: 1, message: null },
    { kind: "Processing", elapsed_secs: 3, expected_secs: 20, attempt: 2, message: null },
    { kind: "Success", copied: false, word_count: 7, context_active: true, context_sources: ["clipboard"] },
    { kind: "Success", copied: true, word_count: 1 },
    { kind: "Success", copied: false, word_count: null },
    { kind: "ClipboardFallback", target_app_label: "Zedit" },
    { kind: "ClipboardFallback" },
    { kind: "Error", message: "HTTP 401 unauthorized", can_retranscribe: true },
    { kind: "Error", message: "" },
    { kind: "Status", message: "Mode: Zmail" },
    { kind: "Status", message: "Mode: ", highlight: "Plain" },
    { kind: "Cancelling" },
    { kind: "SensitiveAppPeek" },
    { kind: "NeedsFix", code: "dictation_off", message: "" },
    { kind: "NeedsFix", code: "cloud_key_missing", message: "" },
  ];

  it.each(LOCALES)("%s: every state, menu and the command review show only table texts", async (locale) => {
    shell = installShell({
      overlay_frontend_ready: () => null,
      get_platform: () => "linux",
      get_settings: () => settings(locale),
      get_overlay_initial_state: () => ({ kind: "Hidden" }),
      report_overlay_visual_metrics: () => ({ overlayScale: 1, layoutScale: 1, pageZoomApplied: false }),
      get_effective_stack: () => ({ text_processing_active: true }),
      get_modes_stack_health: () => [],
      overlay_heartbeat: () => null,
      resize_overlay_to: () => null,
      set_overlay_menu_open: () => null,
      overlay_trace_js: () => null,
      copy_last_transcription: () => false,
      set_overlay_cursor_ignore: () => null,
    });
    const target = document.createElement("div");
    document.body.append(target);
    const app = mount(Overlay, { target });
    await settle();
    await vi.advanceTimersByTimeAsync(50);
    const data = ["Zmail", "Zedit", "hello there", "HTTP 401 unauthorized", "Ctrl+V", "Esc", "Sum"];
    const misses = new Set<string>();
    const seen = new Set<string>();
    const check = () => {
      flushSync();
      const texts = shownTexts(target, data);
      texts.forEach((x) => seen.add(x));
      for (const s of outsideTables(texts, locale, data)) misses.add(s);
    };
    for (const s of states) {
      shell.emit("overlay-state", s);
      await settle();
      check();
      if (s.kind === "Dormant" || s.kind === "Recording") {
        // The context menu and the mode drop-down.
        target.querySelector(".ov-pill")?.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
        await settle();
        check();
        target.querySelector<HTMLButtonElement>(".ov-mode")?.click();
        await settle();
        check();
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
        await settle();
      }
    }
    // The idle dot, a copy attempt and an auto-switch note.
    shell.emit("overlay-state", { kind: "Dormant", mode_name: "Plain" });
    await settle();
    target.querySelector<HTMLButtonElement>(".ov-icon-btn[title]")?.click();
    await settle();
    check();
    shell.emit("auto-activate-switched", { mode_name: "Zmail", is_restore: true });
    await settle();
    check();
    // The command review, streaming and then ready.
    shell.emit("command-notch-progress", { command_id: "c1", instruction: "", context_sources: ["selection", "web_search"] });
    await settle();
    check();
    shell.emit("command-review-ready", { command_id: "c1", result_text: "Sum", target_app_label: "Zedit" });
    await settle();
    check();
    unmount(app);
    expect([...misses]).toEqual([]);
    expect(seen).toContain(TABLES[locale]["overlay.stop"]);
    expect(seen).toContain(TABLES[locale]["overlay.insert"]);
  });
});
