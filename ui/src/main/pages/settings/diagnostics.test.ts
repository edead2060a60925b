import { describe, expect, it } from "vitest";
import { captureDuration, filterLog, healthRows, loggingMismatch, portalStatusText, ProbeRunner, readModifiers } from "./diagnostics";
import type { SystemInfo } from "../../../lib/api/diagnostics";

// Lines as the logger writes them: time of day, level, [target], message.
const LOG = [
  "09:00:00.001 INFO [orvel_voice] Orvel initialized successfully",
  "09:00:00.002 DEBUG [orvel_voice::hotkey] chord seen",
  "09:00:00.003 WARN [orvel_voice::audio] Failed to open device",
  "09:00:00.004 ERROR [orvel_voice::stt] API returned 401 Unauthorized",
  "09:00:00.005 INFO [orvel_voice::app_log] user typed [ERROR] and ERROR into a note",
  "09:00:00.006 TRACE [orvel_voice::net] bytes",
].join("\n");

describe("the log view", () => {
  it("keeps only errors with ERROR", () => {
    expect(filterLog(LOG, "ERROR", "")).toEqual(["09:00:00.004 ERROR [orvel_voice::stt] API returned 401 Unauthorized"]);
  });

  it("with WARN shows the error line and not an information line", () => {
    const lines = filterLog(LOG, "WARN", "");
    expect(lines).toHaveLength(2);
    expect(lines.some((l) => l.includes(" ERROR ["))).toBe(true);
    expect(lines.some((l) => l.includes(" INFO ["))).toBe(false);
  });

  it("with INFO drops debug and trace lines", () => {
    const lines = filterLog(LOG, "INFO", "");
    expect(lines).toHaveLength(4);
    expect(lines.join("\n")).not.toMatch(/ (DEBUG|TRACE) \[/);
  });

  it("filters text without regard to case and shows only the last 600 lines", () => {
    expect(filterLog(LOG, "ALL", "unauthorized")).toHaveLength(1);
    const many = Array.from({ length: 700 }, (_, i) => `09:00:00.000 INFO [t] line ${i}`).join("\n");
    const shown = filterLog(many, "ALL", "");
    expect(shown).toHaveLength(600);
    expect(shown[0]).toContain("line 100");
    expect(filterLog("", "ALL", "")).toEqual([]);
  });
});

describe("logging state against the settings", () => {
  it("warns when the running logger differs", () => {
    expect(loggingMismatch({ enabled: false, level: "Info", forced: false }, { enabled: true, level: "Info" })).toMatch(/^Warning: Backend/);
    expect(loggingMismatch({ enabled: false, level: "Info", forced: false }, { enabled: true, level: "Info" }, "fr")).toMatch(/^Attention/);
    expect(loggingMismatch({ enabled: true, level: "Info", forced: false }, { enabled: true, level: "Info" })).toBeNull();
  });

  it("never warns about a forced state", () => {
    expect(loggingMismatch({ enabled: true, level: "Debug", forced: true }, { enabled: false, level: "Info" })).toBeNull();
  });
});

describe("probes", () => {
  it.each([
    [0, 8],
    ["text", 8],
    ["", 8],
    [500, 120],
    [12.7, 12],
    ["30", 30],
  ])("a key-capture duration of %j runs for %i s", (asked, secs) => expect(captureDuration(asked)).toBe(secs));

  it("runs one probe at a time and keeps the last outcome", async () => {
    const runner = new ProbeRunner();
    let release!: (v: unknown) => void;
    const first = runner.run("hook", () => new Promise((r) => (release = r)));
    expect(runner.busy).toBe("hook");
    expect(await runner.run("config", async () => "never")).toBeNull();
    release({ installed: true });
    expect(await first).toEqual({ ok: true, text: '{\n  "installed": true\n}' });
    expect(runner.busy).toBeNull();
    expect(await runner.run("config", async () => Promise.reject("config unreadable"))).toEqual({ ok: false, text: "config unreadable" });
    expect(runner.last?.probe).toBe("config");
  });

  it("reads the modifier snapshot as a list or an object", () => {
    expect(readModifiers([true, false, false, true])).toEqual({ ctrl: true, alt: false, shift: false, meta: true });
    expect(readModifiers({ ctrl: false, alt: true, shift: false, meta: false })).toEqual({ ctrl: false, alt: true, shift: false, meta: false });
    expect(readModifiers([true])).toBeNull();
  });
});

describe("runtime health rows", () => {
  const info = {
    panel_bus_serving: true,
    panel_bus_owner_pid: 41,
    applet_connected: false,
    applet_update_pending: false,
    desktop_environment: "XFCE",
    modifier_chords: [],
    portal_status: "fallback_xrecord",
    portal_bound_shortcuts: [],
  } as unknown as SystemInfo;

  it("flags a bus name owned by another process", () => {
    expect(healthRows(info, 41)[0].value).toBe("Serving org.orvel.Voice1 · owner PID 41");
    expect(healthRows(info, 7)[0].value).toBe("Serving org.orvel.Voice1 · owner PID 41 (owned by another Orvel process!)");
    expect(healthRows({ ...info, panel_bus_serving: false }, 7)[0].value).toBe("Not serving");
  });

  it("names the applet state for the desktop", () => {
    expect(healthRows(info, 41)[1].value).toBe("Not attached (tray fallback active)");
    expect(healthRows({ ...info, desktop_environment: "ubuntu:GNOME" }, 41)[1].value).toBe("Waiting for GNOME Shell extension");
    expect(healthRows({ ...info, desktop_environment: "GNOME", applet_update_pending: true }, 41)[1].value).toBe(
      "Updated. Log out and back in to load the new version",
    );
    expect(healthRows(info, 41)[2].value).toBe("No modifier-only shortcuts configured");
  });
});

describe("shortcut portal row", () => {
  it.each([
    ["fallback_xrecord", "Not offered here: keys are read through the X server"],
    ["bound", "Shortcuts bound by the desktop"],
    ["", "Not started"],
    ["something_new", "something_new"],
  ])("%s reads %s", (status, words) => {
    expect(portalStatusText(status)).toBe(words);
  });

  it("reads in the page's language, the hotkeys by their names", () => {
    const info = { desktop_environment: "XFCE", modifier_chords: [], portal_status: "fallback_xrecord", portal_bound_shortcuts: [] } as unknown as SystemInfo;
    const bound = { ...info, portal_status: "bound", portal_bound_shortcuts: [["hold", "CTRL+ALT+space"], ["mode-cycle", null]] } as unknown as SystemInfo;
    expect(healthRows(bound, 41, "fr")[3]).toEqual({
      label: "Portail des raccourcis",
      value: "Raccourcis liés par le bureau · Liés : Maintenir pour dicter (CTRL+ALT+space), Changer de mode de dictée",
      tone: "ok",
    });
    expect(healthRows(info, 41, "ar")[3].value).toBe("غير متاح هنا: تُقرأ المفاتيح عبر خادم X");
    expect(portalStatusText("fallback_xrecord", "es")).toBe("No disponible aquí: las teclas se leen a través del servidor X");
  });
});

describe("modifier watch row", () => {
  it("names each watched hotkey instead of its id, and keeps an unknown id", () => {
    const info = { modifier_chords: [["hold", "Ctrl+Alt"], ["ask-orvel", "Ctrl+Super"], ["later-thing", "Alt+Shift"]] } as unknown as SystemInfo;
    expect(healthRows(info, 1)[2].value).toBe("Hold to dictate: Ctrl+Alt · Ask Orvel: Ctrl+Super · later-thing: Alt+Shift");
    expect(healthRows(info, 1, "es")[2].value).toBe("Mantener para dictar: Ctrl+Alt · Preguntar a Orvel: Ctrl+Super · later-thing: Alt+Shift");
  });
});
