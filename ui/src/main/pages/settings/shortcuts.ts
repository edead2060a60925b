// Shortcut fields: keys named and ordered as the hotkey text form has them,
// the rules a combination must pass before it is stored, the desktop's
// reserved chords, and the recorder that listens for a combination.
import { t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/settings";

export const MODIFIERS = ["Ctrl", "Alt", "Shift", "Super"] as const;
const MODIFIER_SET: ReadonlySet<string> = new Set(MODIFIERS);

export const isModifier = (name: string) => MODIFIER_SET.has(name);

export interface KeyLike {
  key: string;
  code?: string;
  repeat?: boolean;
}

/** A pressed key under its shortcut name. */
export function keyName(e: KeyLike): string {
  switch (e.key) {
    case "Control":
      return "Ctrl";
    case "Alt":
    case "AltGraph":
      return "Alt";
    case "Shift":
      return "Shift";
    case "Meta":
    case "OS":
    case "Super":
    case "Hyper":
      return "Super";
    case "CapsLock":
      return "Caps";
    case "Escape":
      return "Esc";
    case " ":
    case "Spacebar":
      return "Space";
  }
  // Letters and digits by their place on the keyboard: with modifiers held
  // the character itself may be something else entirely.
  const code = e.code ?? "";
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if ([...e.key].length === 1) return e.key.toUpperCase();
  return e.key;
}

/** Ctrl, Alt, Shift, Super, then the other keys alphabetically. */
export function orderKeys(keys: Iterable<string>): string[] {
  const unique = [...new Set(keys)];
  const mods = MODIFIERS.filter((m) => unique.includes(m));
  const rest = unique.filter((k) => !isModifier(k)).sort((a, b) => a.localeCompare(b));
  return [...mods, ...rest];
}

export const joinKeys = (keys: Iterable<string>) => orderKeys(keys).join("+");

const META_WORDS = new Set(["meta", "super", "win", "cmd", "command", "windows"]);
const CTRL_WORDS = new Set(["ctrl", "control"]);
const ALT_WORDS = new Set(["alt", "option", "opt"]);

/** A stored combination in the platform's words (on Linux the meta key is "Super"). */
export function displayCombo(stored: string | null | undefined, platform: string): string {
  if (typeof stored !== "string" || !stored.trim()) return "";
  const meta = platform === "macos" ? "Cmd" : platform === "windows" ? "Win" : "Super";
  return stored
    .split("+")
    .map((t) => t.trim())
    .filter(Boolean)
    .map((t) => {
      const w = t.toLowerCase();
      if (META_WORDS.has(w)) return meta;
      if (CTRL_WORDS.has(w)) return "Ctrl";
      if (ALT_WORDS.has(w)) return "Alt";
      if (w === "shift") return "Shift";
      return t;
    })
    .join("+");
}

/** The lower-case form the reserved table is written in: "ctrl+alt+t", "meta+up". */
export function comboKey(keys: readonly string[]): string {
  const names: Record<string, string> = { ctrl: "ctrl", alt: "alt", shift: "shift", super: "meta" };
  const arrows: Record<string, string> = { arrowup: "up", arrowdown: "down", arrowleft: "left", arrowright: "right" };
  return orderKeys(keys)
    .map((k) => {
      const w = k.toLowerCase();
      return names[w] ?? arrows[w] ?? (w === "escape" ? "esc" : w);
    })
    .join("+");
}

const RESERVED: Record<string, string> = (() => {
  const t: Record<string, string> = {};
  const add = (purpose: string, ...combos: string[]) => combos.forEach((c) => (t[c] = purpose));
  add("switch windows", "alt+tab", "alt+shift+tab", "meta+tab", "shift+meta+tab", "alt+esc", "alt+shift+esc");
  add("close window", "alt+f4");
  add("run command", "alt+f2");
  add("window menu", "alt+space");
  add("log out", "ctrl+alt+delete");
  add("open terminal", "ctrl+alt+t");
  add("lock screen", "ctrl+alt+l", "meta+l");
  add("minimize windows", "ctrl+alt+d", "meta+d", "ctrl+meta+d");
  add("app launcher", "meta+a");
  add("quick settings", "meta+s");
  add("notifications", "meta+v", "meta+m");
  add("minimize window", "meta+h");
  add("display mode", "meta+p");
  add("input source", "meta+space", "shift+meta+space");
  add("window tiling", "meta+up", "meta+down", "meta+left", "meta+right");
  add("system escape", "shift+meta+esc");
  for (let n = 1; n <= 12; n++) add("switch virtual console", `ctrl+alt+f${n}`);
  for (let n = 1; n <= 9; n++) add("app switch", `meta+${n}`);
  return t;
})();

/** What the desktop uses a chord for, on Linux; undefined when it is free. */
export function reservedPurpose(keys: readonly string[], platform: string): string | undefined {
  if (platform !== "linux") return undefined;
  return RESERVED[comboKey(keys)];
}

const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;
const EDITING_KEYS = new Set(["C", "V", "X", "Y", "A"]);

/** The first rule the combination breaks, as the message shown; null when it may be stored. */
export function shortcutProblem(keys: readonly string[], platform: string, locale: Locale = "en"): string | null {
  const ordered = orderKeys(keys);
  const combo = ordered.join("+");
  // The keys keep their left-to-right order inside a right-to-left sentence.
  const fields = { combo: `\u2068${combo}\u2069` };
  const say = (key: string, more: Record<string, string> = {}) =>
    locale === "en" ? tf(locale, key, { combo, ...more }) : tf(locale, key, { ...fields, ...more });
  if (ordered.includes("Caps")) return t(locale, "set.sc_caps");
  const mods = ordered.filter(isModifier);
  const others = ordered.filter((k) => !isModifier(k));
  if (others.length > 1) return t(locale, "set.sc_one_key");
  if (others.length === 0) {
    if (mods.length === 0) return t(locale, "set.sc_choose");
    if (mods.length === 1) return say(mods[0] === "Super" ? "set.sc_super" : "set.sc_alone");
    return null;
  }
  const key = others[0];
  const ctrl = mods.includes("Ctrl");
  const alt = mods.includes("Alt");
  const sup = mods.includes("Super");
  const shift = mods.includes("Shift");
  if (!ctrl && !alt && !sup && !FUNCTION_KEY.test(key)) return say("set.sc_typing");
  if (ctrl && !alt && !sup && (EDITING_KEYS.has(key) || (shift && key === "Z"))) return say("set.sc_editing");
  const purpose = reservedPurpose(ordered, platform);
  if (purpose) return say("set.sc_reserved", { purpose: t(locale, `set.purpose.${purpose.replaceAll(" ", "_")}`) });
  return null;
}

/** "Restore defaults" of the keyboard shortcuts. */
export function defaultShortcuts(platform: string): Record<string, string | null> {
  const hold = platform === "windows" ? "Ctrl+Win" : platform === "macos" ? "Ctrl+Alt" : "Ctrl+Alt+Space";
  return {
    hotkey: hold,
    toggle_dictation_hotkey: null,
    mode_cycle_hotkey: "Ctrl+Shift+M",
    language_toggle_hotkey: null,
    voice_edit_hotkey: null,
    ask_orvel_hotkey: null,
  };
}

export const FINISH_AFTER_KEY_MS = 200;
export const FINISH_AFTER_RELEASE_MS = 50;

export interface RecorderHooks {
  /** `set_hotkeys_paused`: true while listening, false afterwards. */
  pause: (paused: boolean) => void;
  done: (keys: string[]) => void;
  cancelled: () => void;
}

/** Listens for one combination: keys collected while pressed, finished shortly after. */
export class ShortcutRecorder {
  listening = false;
  private held = new Set<string>();
  private collected: string[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly hooks: RecorderHooks) {}

  /** The keys collected so far, ordered. */
  get keys(): string[] {
    return orderKeys(this.collected);
  }

  begin(): void {
    if (this.listening) return;
    this.listening = true;
    this.held.clear();
    this.collected = [];
    this.hooks.pause(true);
  }

  /** Returns true when the event belongs to the recorder (its default is then suppressed). */
  keydown(e: KeyLike): boolean {
    if (!this.listening) return false;
    if (e.repeat) return true;
    const name = keyName(e);
    if (name === "Esc" && this.collected.length === 0) {
      this.cancel();
      return true;
    }
    this.held.add(name);
    if (!this.collected.includes(name)) this.collected.push(name);
    if (!isModifier(name)) this.schedule(FINISH_AFTER_KEY_MS);
    return true;
  }

  keyup(e: KeyLike): boolean {
    if (!this.listening) return false;
    this.held.delete(keyName(e));
    if (this.held.size === 0 && this.collected.length > 0) this.schedule(FINISH_AFTER_RELEASE_MS);
    return true;
  }

  cancel(): void {
    if (!this.listening) return;
    this.end();
    this.hooks.cancelled();
  }

  private schedule(ms: number): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      const keys = this.keys;
      this.end();
      this.hooks.done(keys);
    }, ms);
  }

  private end(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.listening = false;
    this.held.clear();
    this.collected = [];
    this.hooks.pause(false);
  }
}

/** The warning for a combination another program already holds. */
export function conflictText(combo: string, locale: Locale = "en"): string {
  return tf(locale, "set.sc_taken", { combo: locale === "en" ? combo : `\u2068${combo}\u2069` });
}
