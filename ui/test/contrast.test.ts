// The theme tokens meet WCAG AA: every text colour reaches 4.5:1 on every
// surface of its theme (secondary and tertiary text as the translucent ink
// they are), text on a filled button reaches it on the fill and its hover,
// and no page sets text in a hue that is meant only for fills and marks.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { describe, expect, it } from "vitest";

const root = new URL("../src/", import.meta.url);
const tokens = readFileSync(new URL("styles/tokens.css", root), "utf8");

// Every style of the main window (the overlay keeps its own colours).
function styles(dir: URL): Record<string, string> {
  const out: Record<string, string> = {};
  for (const name of readdirSync(dir)) {
    const at = new URL(name, dir);
    if (statSync(at).isDirectory()) {
      if (name !== "overlay") Object.assign(out, styles(new URL(`${name}/`, dir)));
    } else if (/\.(svelte|css)$/.test(name) && name !== "tokens.css") {
      out[at.pathname.slice(root.pathname.length)] = readFileSync(at, "utf8");
    }
  }
  return out;
}
const STYLES = styles(root);

type Rgb = [number, number, number];

function block(selector: string): Record<string, string> {
  const at = tokens.indexOf(selector);
  const body = tokens.slice(tokens.indexOf("{", at) + 1, tokens.indexOf("}", at));
  const out: Record<string, string> = {};
  for (const m of body.matchAll(/--([\w-]+):\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}

// The shared block (translucent ink) under each theme's own values.
const shared = block(":root {\n  --text-secondary");
const THEMES: Record<string, Record<string, string>> = {
  light: { ...shared, ...block('[data-theme="light"]') },
  dark: { ...shared, ...block('[data-theme="dark"]') },
};

function hex(v: string): Rgb {
  const h = v.replace("#", "");
  const full = h.length === 3 ? [...h].map((c) => c + c).join("") : h;
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as Rgb;
}

// A token as an opaque colour over a background (rgba of the ink resolved).
function colour(theme: Record<string, string>, name: string, over: Rgb): Rgb {
  const v = theme[name];
  const rgba = /rgba\(var\(--ink-rgb\),\s*([\d.]+)\)/.exec(v);
  if (rgba) {
    const ink = theme["ink-rgb"].split(",").map((x) => Number(x.trim())) as Rgb;
    const a = Number(rgba[1]);
    return ink.map((c, i) => c * a + over[i] * (1 - a)) as Rgb;
  }
  return hex(v);
}

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function ratio(a: Rgb, b: Rgb): number {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

const SURFACES = ["paper", "surface", "surface-hover", "surface-elevated"];
const TEXTS = ["ink", "text-secondary", "text-tertiary", "accent-text", "success-text", "warning-text", "error", "accent-2"];

describe.each(Object.keys(THEMES))("the %s theme", (name) => {
  const theme = THEMES[name];

  it.each(TEXTS)("%s reaches 4.5:1 on every surface", (text) => {
    for (const surface of SURFACES) {
      const bg = hex(theme[surface]);
      const r = ratio(colour(theme, text, bg), bg);
      expect(r, `${text} on ${surface}: ${r.toFixed(2)}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("text on a filled button reaches 4.5:1, hovered too", () => {
    for (const fill of ["accent-fill", "accent-fill-hover"]) {
      const r = ratio(hex(theme["on-accent"]), hex(theme[fill]));
      expect(r, `on-accent on ${fill}: ${r.toFixed(2)}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("the accent still marks controls at 3:1 (borders, switches, focus rings)", () => {
    for (const surface of SURFACES) {
      expect(ratio(hex(theme.accent), hex(theme[surface]))).toBeGreaterThanOrEqual(3);
    }
  });
});

describe("the main window's style sheets", () => {
  it("set text only in text tokens, never in a fill hue or plain white", () => {
    const offenders: string[] = [];
    expect(Object.keys(STYLES).length).toBeGreaterThan(20);
    for (const [file, text] of Object.entries(STYLES)) {
      for (const m of text.matchAll(/(?<![-\w])color:\s*([^;]+);/g)) {
        const v = m[1].trim();
        if (/^var\(--(accent|accent-hover|accent-fill|warning|success)\)$/.test(v) || /^(#fff(fff)?|white)$/i.test(v))
          offenders.push(`${file}: color: ${v}`);
      }
    }
    expect(offenders).toEqual([]);
  });
});
