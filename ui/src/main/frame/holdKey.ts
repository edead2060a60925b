// The in-window hold key: the keys held, in the hotkey text form, compared
// with the settings' `hotkey` (modifier order and letter case do not matter).

const MODIFIERS: Record<string, string> = {
  Control: "Ctrl",
  Ctrl: "Ctrl",
  Alt: "Alt",
  AltGraph: "Alt",
  Option: "Alt",
  Shift: "Shift",
  Meta: "Super",
  OS: "Super",
  Super: "Super",
  Cmd: "Super",
  Command: "Super",
  Win: "Super",
};
const ORDER = ["Ctrl", "Alt", "Shift", "Super"];

/** A key event's `key` in the hotkey text form. */
export function keyName(key: string, code = ""): string {
  if (MODIFIERS[key]) return MODIFIERS[key];
  if (key === " " || code === "Space") return "Space";
  if (key.length === 1) return key.toUpperCase();
  return key;
}

export function normalizeCombo(parts: Iterable<string>): string {
  const mods = new Set<string>();
  const keys: string[] = [];
  for (const raw of parts) {
    const p = raw.trim();
    if (!p) continue;
    const mod = MODIFIERS[p] ?? MODIFIERS[p[0].toUpperCase() + p.slice(1).toLowerCase()];
    if (mod) mods.add(mod);
    else keys.push(p.length === 1 ? p.toUpperCase() : p[0].toUpperCase() + p.slice(1).toLowerCase());
  }
  keys.sort();
  return [...ORDER.filter((m) => mods.has(m)), ...keys].join("+");
}

export function comboMatches(held: Iterable<string>, hotkey: unknown): boolean {
  if (typeof hotkey !== "string" || !hotkey.trim()) return false;
  return normalizeCombo(held) === normalizeCombo(hotkey.split("+"));
}

/** Follows key presses; calls `edge(true)` once when the hotkey is held and `edge(false)` once when not. */
export class HoldKeyWatcher {
  private readonly held = new Set<string>();
  private down = false;

  constructor(
    private readonly hotkey: () => unknown,
    private readonly edge: (down: boolean) => void,
  ) {}

  /** Returns true when the key's default action should be suppressed. */
  keydown(e: { key: string; code?: string; repeat?: boolean }): boolean {
    this.held.add(keyName(e.key, e.code));
    if (e.repeat) return this.down;
    return this.update();
  }

  keyup(e: { key: string; code?: string }): void {
    this.held.delete(keyName(e.key, e.code));
    this.update();
  }

  blur(): void {
    this.held.clear();
    if (this.down) {
      this.down = false;
      this.edge(false);
    }
  }

  private update(): boolean {
    const match = comboMatches(this.held, this.hotkey());
    if (match !== this.down) {
      this.down = match;
      this.edge(match);
    }
    return match;
  }
}
