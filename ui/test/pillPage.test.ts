import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShellObject } from "../src/lib/bridge";
import { PillPageController } from "../src/main/pages/pill/controller.svelte";
import {
  desktopFamily,
  chipShipsFor,
  DESKTOPS,
  headerText,
  howtoTitle,
  liveState,
  percentToScale,
  previewProcessingText,
  previewState,
  previewText,
  scaleToPercent,
} from "../src/main/pages/pill/logic";

describe("pill applet logic", () => {
  it.each([
    ["GNOME", "gnome"],
    ["ubuntu:GNOME", "gnome"],
    ["KDE", "kde"],
    ["Plasma", "kde"],
    ["X-Cinnamon", "cinnamon"],
    ["MATE", "mate"],
    ["XFCE", "xfce"],
    ["COSMIC", "cosmic"],
    ["Unity", "other"],
    ["", "other"],
  ])("desktop %j is %s", (text, family) => {
    expect(desktopFamily(text)).toBe(family);
  });

  it("names the desktop in the header, and promises the chip only where it ships", () => {
    expect(headerText("xfce")).toBe("How the Orvel chip looks in your Xfce panel, and how to add it");
    expect(headerText("cosmic")).toBe("How the Orvel chip looks in your COSMIC panel, and how to add it");
    expect(headerText("kde")).toBe("How the Orvel chip looks in the panels of Xfce and COSMIC");
    expect(headerText("other")).toBe("How the Orvel chip looks in the panels of Xfce and COSMIC");
    for (const family of ["gnome", "kde", "cinnamon", "mate", "other"] as const) {
      expect(chipShipsFor(family)).toBe(false);
      expect(howtoTitle(family)).toBe(`The chip on ${DESKTOPS[family].name}`);
      // No steps to add a chip that is not there.
      for (const step of DESKTOPS[family].steps) expect(step).not.toMatch(/Right-click|Add Widgets|Extensions app/);
    }
    expect(howtoTitle("xfce")).toBe("Add the chip on Xfce");
  });

  it("keeps the size on the slider's steps", () => {
    expect(percentToScale(150)).toBe(1.5);
    expect(percentToScale(160)).toBe(1.5);
    expect(percentToScale(72)).toBe(0.75);
    expect(percentToScale(103)).toBe(1.05);
    expect(scaleToPercent(3)).toBe(150);
    expect(scaleToPercent(undefined)).toBe(100);
  });

  it("maps the overlay's states to the live preview", () => {
    expect(liveState({ kind: "Recording", level: 3 }, true)).toMatchObject({ id: "recording", level: 1 });
    expect(liveState({ kind: "Processing", elapsed_secs: 4, attempt: 2 }, true)).toMatchObject({
      id: "processing",
      elapsed_secs: 4,
      attempt: 2,
    });
    expect(liveState({ kind: "Success", copied: false }, true).id).toBe("success");
    expect(liveState({ kind: "ClipboardFallback" }, true).id).toBe("copied");
    expect(liveState({ kind: "NeedsFix", message: "No microphone" }, true).id).toBe("error");
    for (const kind of ["Hidden", "Dormant", "Listening", "Cancelling"]) expect(liveState({ kind }, true).id).toBe("idle");
    expect(liveState({ kind: "Recording", level: 0.5 }, false).id).toBe("disconnected");
    expect(previewText(liveState({ kind: "Recording" }, false), "Plain")).toBe("Orvel offline");
  });

  it("words the processing chip", () => {
    const p = (over: Partial<ReturnType<typeof previewState>>) => previewState("processing", over);
    expect(previewProcessingText(p({ elapsed_secs: 1 }), false)).toBe("Transcribing…");
    expect(previewProcessingText(p({ elapsed_secs: 1 }), true)).toBe("Improving…");
    expect(previewProcessingText(p({ elapsed_secs: 60 }), false)).toBe("Still working…");
    expect(previewProcessingText(p({ elapsed_secs: 8, expected_secs: 10 }), false)).toBe("Still working…");
    expect(previewProcessingText(p({ elapsed_secs: 7, expected_secs: 10 }), false)).toBe("Transcribing…");
    expect(previewProcessingText(p({ message: "Retry 3/3" }), false)).toBe("Trying again… (3)");
    expect(previewProcessingText(p({ web_search: true }), false)).toBe("Searching the web…");
    expect(previewText(previewState("command-progress"), "Plain")).toBe("Running command…");
    expect(previewText(previewState("success", { word_count: 1 }), "Plain")).toBe("Inserted 1 word");
    expect(previewText(previewState("copied", { word_count: 0 }), "Plain")).toBe("Copied");
    expect(previewText(previewState("command-review"), "Plain")).toBe("Answer ready · Review");
    expect(previewText(previewState("recording", { is_voice_edit: true }), "Plain")).toBe("Edit selection");
  });
});

type Handler = (e: { event: string; payload: unknown }) => void;

function installShell(answers: Record<string, (args: unknown) => unknown>) {
  const listeners = new Map<string, Set<Handler>>();
  const saved: unknown[] = [];
  const shell: ShellObject = {
    windowLabel: "main",
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      if (cmd === "save_settings") saved.push((args as { newConfig: unknown }).newConfig);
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
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h({ event, payload }));
  return { saved, emit };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("pill applet page", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as { __ORVEL_SHELL__?: ShellObject }).__ORVEL_SHELL__;
  });

  it("saves the whole record 400 ms after the last change", async () => {
    const shell = installShell({
      get_settings: () => ({ waveform_style: "RoundedBars", pill_scale: 9, other_key: "kept" }),
      get_desktop_environment: () => "Plasma",
      save_settings: () => null,
    });
    const c = new PillPageController();
    await c.start();
    expect(c.look).toEqual({ waveform_style: "Bars", pill_scale: 1.5 });
    expect(c.family).toBe("kde");
    expect(c.connected).toBe(false); // the status command is missing: not connected
    c.chooseStyle("Line");
    c.setPercent(120);
    await vi.advanceTimersByTimeAsync(399);
    expect(shell.saved).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(shell.saved).toEqual([{ waveform_style: "Line", pill_scale: 1.2, other_key: "kept" }]);
    c.resetScale();
    await vi.advanceTimersByTimeAsync(400);
    await settle();
    expect((shell.saved[1] as { pill_scale: number }).pill_scale).toBe(1);
    c.stop();
  });

  it("ignores settings_updated while a save is pending and shows a failed save", async () => {
    const shell = installShell({
      get_settings: () => ({ waveform_style: "Ramp", pill_scale: 1 }),
      get_desktop_environment: () => "GNOME",
      get_panel_applet_status: () => ({ connected: true }),
      save_settings: () => {
        throw "disk full";
      },
    });
    const c = new PillPageController();
    await c.start();
    expect(c.connected).toBe(true);
    c.setPercent(80);
    shell.emit("settings_updated", { waveform_style: "Bars", pill_scale: 1 });
    expect(c.look.pill_scale).toBe(0.8);
    await vi.advanceTimersByTimeAsync(400);
    await settle();
    expect(c.saveError).toBe("disk full");
    expect(c.look.pill_scale).toBe(0.8);
    c.stop();
  });

  it("with Live on and no applet attached the preview is not running", async () => {
    const shell = installShell({ get_settings: () => ({}), get_desktop_environment: () => "GNOME" });
    const c = new PillPageController();
    await c.start();
    c.live = true;
    shell.emit("overlay-state-broadcast", { kind: "Recording", level: 0.5 });
    expect(c.preview.id).toBe("disconnected");
    shell.emit("panel-applet-presence", true);
    expect(c.preview.id).toBe("recording");
    c.stop();
  });
});

describe("pill applet texts in the page's language", () => {
  it("names the chip's states and the desktop in French and Arabic", () => {
    expect(previewText(previewState("success", { word_count: 3 }), "Simple", false, "fr")).toBe("Inséré : 3 mots");
    expect(previewText(previewState("disconnected"), "Simple", false, "ar")).toBe("Orvel غير متصل");
    expect(headerText("xfce", "fr")).toBe("L’aspect de la puce Orvel dans votre panneau Xfce, et comment l’ajouter");
    expect(howtoTitle("other", "es")).toBe("El chip en tu escritorio");
  });
});
