import { describe, expect, it } from "vitest";
import { applyLocale, percentText, countText, relativeTime, resolveLocale, t, TABLES, LOCALES, PAGES } from "../src/lib/i18n";

// Every page group's texts, as the pages load them.
import.meta.glob("../src/lib/texts/*.ts", { eager: true });

describe("locale", () => {
  it.each([
    ["AR", "de-DE", "ar"],
    [" fr ", undefined, "fr"],
    ["de", "de-DE", "en"],
    [null, "es-MX", "es"],
    [undefined, undefined, "en"],
    [42, "fr-CA", "fr"],
  ])("ui_locale %j with browser %j gives %s", (ui, browser, expected) => {
    expect(resolveLocale(ui, browser)).toBe(expected);
  });

  it("Arabic sets right-to-left, the others left-to-right", () => {
    const attrs: Record<string, string> = {};
    const root = { setAttribute: (k: string, v: string) => (attrs[k] = v) };
    applyLocale(root, "ar");
    expect(attrs).toEqual({ lang: "ar", dir: "rtl" });
    applyLocale(root, "es");
    expect(attrs).toEqual({ lang: "es", dir: "ltr" });
  });

  it("every table holds the same texts", () => {
    const keys = Object.keys(TABLES.en).sort();
    for (const locale of LOCALES) expect(Object.keys(TABLES[locale]).sort()).toEqual(keys);
    for (const [group, texts] of Object.entries(PAGES)) {
      const own = Object.keys(texts.en).sort();
      for (const locale of LOCALES) expect([group, Object.keys(texts[locale]).sort()]).toEqual([group, own]);
    }
  });

  it("every translation fills the fields its English text has", () => {
    const fields = (text: unknown) => [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    const keys = [...Object.keys(TABLES.en), ...Object.values(PAGES).flatMap((p) => Object.keys(p.en))];
    const wrong = LOCALES.flatMap((locale) =>
      keys.filter((key) => JSON.stringify(fields(t(locale, key))) !== JSON.stringify(fields(t("en", key)))).map((key) => `${locale} ${key}`),
    );
    expect(wrong).toEqual([]);
  });

  it("a text belongs to one page group and hides no frame text", () => {
    const owner = new Map<string, string>();
    const twice: string[] = [];
    for (const [group, texts] of Object.entries(PAGES))
      for (const key of Object.keys(texts.en)) {
        if (key in TABLES.en) twice.push(`${key}: frame, ${group}`);
        const seen = owner.get(key);
        if (seen) twice.push(`${key}: ${seen}, ${group}`);
        owner.set(key, group);
      }
    expect(twice).toEqual([]);
  });
});

describe("counted words", () => {
  it.each([
    ["en", 1, "1 word"],
    ["en", 0, "0 words"],
    ["en", 2, "2 words"],
    ["fr", 1, "1 mot"],
    ["es", 5, "5 palabras"],
  ] as const)("%s %d -> %s", (locale, n, expected) => {
    expect(countText(locale, "words", n)).toBe(expected);
  });

  it("Arabic has four forms: 1, 2, 3 to 10, every other count", () => {
    const forms = [1, 2, 3, 10, 11, 0, 100].map((n) => countText("ar", "words", n));
    expect(forms[0]).toBe(TABLES.ar.words[0]);
    expect(forms[1]).toBe(TABLES.ar.words[1]);
    expect(forms[2]).toBe("3 كلمات");
    expect(forms[3]).toBe("10 كلمات");
    expect(forms[4]).toBe("11 كلمة");
    expect(forms[5]).toBe("0 كلمة");
    expect(forms[6]).toBe("100 كلمة");
  });
});

describe("relative times", () => {
  const now = Date.UTC(2025, 0, 31, 12, 0, 0);
  const ago = (s: number) => now - s * 1000;
  it.each([
    [-60, "Now"],
    [44, "Now"],
    [45, "1 min ago"],
    [30 * 60, "30 min ago"],
    [60 * 60, "1 hr ago"],
    [5 * 3600, "5 hr ago"],
    [24 * 3600, "1 day ago"],
    [3 * 86400, "3 d ago"],
    [7 * 86400, "1 wk ago"],
    [34 * 86400, "5 wk ago"],
    [35 * 86400, "1 mo ago"],
    [300 * 86400, "10 mo ago"],
    [360 * 86400, "1 yr ago"],
    [800 * 86400, "2 yr ago"],
  ])("%d s ago reads %s", (seconds, expected) => {
    expect(relativeTime(ago(seconds), now)).toBe(expected);
  });
});

describe("percentages", () => {
  it("are written as each language writes them, with Latin digits", () => {
    expect(percentText("en", 100)).toBe("100%");
    expect(percentText("en", 75)).toBe("75%");
    // French and Spanish put a (no-break) space before the sign.
    expect(percentText("fr", 100).replace(/\s/g, " ")).toBe("100 %");
    expect(percentText("es", 150).replace(/\s/g, " ")).toBe("150 %");
    expect(percentText("ar", 125)).toMatch(/^\D*125\D*$/);
  });
});
