import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { displayCombo, joinKeys, keyName, shortcutProblem, ShortcutRecorder } from "./shortcuts";

describe("key names and order", () => {
  it.each([
    [{ key: "Control", code: "ControlLeft" }, "Ctrl"],
    [{ key: "Alt", code: "AltLeft" }, "Alt"],
    [{ key: "Meta", code: "MetaLeft" }, "Super"],
    [{ key: "CapsLock", code: "CapsLock" }, "Caps"],
    [{ key: "Escape", code: "Escape" }, "Esc"],
    [{ key: " ", code: "Space" }, "Space"],
    [{ key: "t", code: "KeyT" }, "T"],
    // With modifiers held the character may be anything: the key's place wins.
    [{ key: "†", code: "KeyT" }, "T"],
    [{ key: "!", code: "Digit1" }, "1"],
    [{ key: "F5", code: "F5" }, "F5"],
    [{ key: "/", code: "Slash" }, "/"],
  ])("%o is %s", (e, name) => expect(keyName(e)).toBe(name));

  it("orders Ctrl, Alt, Shift, Super, then the rest alphabetically", () => {
    expect(joinKeys(["K", "Super", "Shift", "Alt", "Ctrl"])).toBe("Ctrl+Alt+Shift+Super+K");
    expect(joinKeys(["Space", "Alt", "Ctrl"])).toBe("Ctrl+Alt+Space");
  });

  it("shows the meta key as Super on Linux", () => {
    expect(displayCombo("meta+ctrl+k", "linux")).toBe("Super+Ctrl+k");
    expect(displayCombo("Win+Shift+D", "linux")).toBe("Super+Shift+D");
    expect(displayCombo("Ctrl+Alt+Space", "linux")).toBe("Ctrl+Alt+Space");
    expect(displayCombo(null, "linux")).toBe("");
  });
});

describe("shortcut rules", () => {
  const cases: [string[], string | null][] = [
    [["Caps", "Ctrl", "K"], "Caps Lock cannot be used in a shortcut. Choose another key."],
    [["Ctrl", "K", "J"], "Use one key with modifiers, or hold two modifiers together."],
    [[], "Choose a key combination."],
    [["Super"], "Super opens the system menu. Hold two modifiers or add a key."],
    [["Ctrl"], "Ctrl cannot be used by itself. Hold two modifiers or add a key."],
    [["Ctrl", "Alt"], null],
    [["Shift", "Super"], null],
    [["K"], "K is used while typing. Add Ctrl, Alt, or Super, or use F1–F12."],
    [["Shift", "K"], "Shift+K is used while typing. Add Ctrl, Alt, or Super, or use F1–F12."],
    [["F9"], null],
    [["F24"], null],
    [["F25"], "F25 is used while typing. Add Ctrl, Alt, or Super, or use F1–F12."],
    [["Ctrl", "C"], "Ctrl+C is used for editing and clipboard actions. Choose another shortcut."],
    [["Ctrl", "Shift", "V"], "Ctrl+Shift+V is used for editing and clipboard actions. Choose another shortcut."],
    [["Ctrl", "Shift", "Z"], "Ctrl+Shift+Z is used for editing and clipboard actions. Choose another shortcut."],
    [["Ctrl", "Alt", "C"], null],
    [["Ctrl", "Alt", "T"], "Ctrl+Alt+T is reserved by Linux (open terminal). Choose another shortcut."],
    [["Alt", "Tab"], "Alt+Tab is reserved by Linux (switch windows). Choose another shortcut."],
    [["Shift", "Super", "Esc"], "Shift+Super+Esc is reserved by Linux (system escape). Choose another shortcut."],
    [["Ctrl", "Alt", "F3"], "Ctrl+Alt+F3 is reserved by Linux (switch virtual console). Choose another shortcut."],
    [["Super", "7"], "Super+7 is reserved by Linux (app switch). Choose another shortcut."],
    [["Super", "ArrowLeft"], "Super+ArrowLeft is reserved by Linux (window tiling). Choose another shortcut."],
    [["Alt", "Space"], "Alt+Space is reserved by Linux (window menu). Choose another shortcut."],
    [["Ctrl", "Alt", "Delete"], "Ctrl+Alt+Delete is reserved by Linux (log out). Choose another shortcut."],
    [["Ctrl", "Alt", "Space"], null],
    [["Ctrl", "Alt", "K"], null],
  ];
  it.each(cases)("%j gives %s", (keys, message) => expect(shortcutProblem(keys, "linux")).toBe(message));

  it("applies the desktop's table only on Linux", () => {
    expect(shortcutProblem(["Ctrl", "Alt", "T"], "windows")).toBeNull();
  });
});

describe("listening for a combination", () => {
  let paused: boolean[];
  let done: string[][];
  let cancelled: number;
  let rec: ShortcutRecorder;
  const down = (key: string, code = key) => rec.keydown({ key, code });
  const up = (key: string, code = key) => rec.keyup({ key, code });

  beforeEach(() => {
    vi.useFakeTimers();
    paused = [];
    done = [];
    cancelled = 0;
    rec = new ShortcutRecorder({ pause: (p) => paused.push(p), done: (k) => done.push(k), cancelled: () => cancelled++ });
    rec.begin();
  });
  afterEach(() => vi.useRealTimers());

  it("pauses the global shortcuts while it listens", () => {
    expect(paused).toEqual([true]);
    down("Control", "ControlLeft");
    down("t", "KeyT");
    vi.advanceTimersByTime(200);
    expect(paused).toEqual([true, false]);
    expect(rec.listening).toBe(false);
  });

  it("finishes 200 ms after a key that is not a modifier", () => {
    down("Control", "ControlLeft");
    down("Alt", "AltLeft");
    down("t", "KeyT");
    vi.advanceTimersByTime(199);
    expect(done).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(done).toEqual([["Ctrl", "Alt", "T"]]);
  });

  it("stores two modifiers 50 ms after both are released", () => {
    down("Control", "ControlLeft");
    down("Alt", "AltLeft");
    up("Control", "ControlLeft");
    vi.advanceTimersByTime(500);
    expect(done).toEqual([]);
    up("Alt", "AltLeft");
    vi.advanceTimersByTime(49);
    expect(done).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(done).toEqual([["Ctrl", "Alt"]]);
    expect(shortcutProblem(done[0], "linux")).toBeNull();
  });

  it("cancels on Escape before any key, and takes Escape as a key afterwards", () => {
    down("Escape");
    expect(cancelled).toBe(1);
    expect(paused).toEqual([true, false]);
    rec.begin();
    down("Alt", "AltLeft");
    down("Escape");
    vi.advanceTimersByTime(200);
    expect(done).toEqual([["Alt", "Esc"]]);
  });

  it("ignores auto-repeat and keeps each key once", () => {
    down("Control", "ControlLeft");
    rec.keydown({ key: "Control", code: "ControlLeft", repeat: true });
    down("Shift", "ShiftLeft");
    down("m", "KeyM");
    vi.advanceTimersByTime(200);
    expect(done).toEqual([["Ctrl", "Shift", "M"]]);
  });

  it("refuses Super alone after release", () => {
    down("Meta", "MetaLeft");
    up("Meta", "MetaLeft");
    vi.advanceTimersByTime(50);
    expect(shortcutProblem(done[0], "linux")).toBe("Super opens the system menu. Hold two modifiers or add a key.");
  });

  it("does nothing with keys while not listening", () => {
    rec.cancel();
    expect(down("a", "KeyA")).toBe(false);
    vi.advanceTimersByTime(500);
    expect(done).toEqual([]);
  });
});

describe("shortcut rules in each language", () => {
  it.each([
    [["K"], "fr", "\u2068K\u2069 sert pendant la saisie. Ajoutez Ctrl, Alt ou Super, ou utilisez F1–F12."],
    [["Ctrl", "Alt", "T"], "es", "\u2068Ctrl+Alt+T\u2069 está reservado por Linux (abrir una terminal). Elige otro atajo."],
    [["Caps", "Ctrl"], "ar", "لا يمكن استخدام مفتاح الأحرف الكبيرة في اختصار. اختر مفتاحًا آخر."],
    [["Alt"], "ar", "لا يمكن استخدام \u2068Alt\u2069 وحده. اضغط مفتاحَي تعديل أو أضف مفتاحًا."],
  ] as const)("%j in %s", (keys, locale, text) => expect(shortcutProblem(keys, "linux", locale)).toBe(text));

  it("keeps the English sentences without marks around the keys", () => {
    expect(shortcutProblem(["Ctrl", "Alt", "T"], "linux")).toBe(
      "Ctrl+Alt+T is reserved by Linux (open terminal). Choose another shortcut.",
    );
  });
});
