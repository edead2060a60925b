import { describe, expect, it } from "vitest";
import { applyTheme, nextThemePreference, resolveTheme, themeButtonTitle } from "../src/lib/theme";

describe("theme", () => {
  it.each([
    ["Light", true, "light"],
    ["Dark", false, "dark"],
    ["Auto", true, "dark"],
    ["Auto", false, "light"],
    ["dark", true, "dark"],
    ["Sepia", false, "light"],
    [null, true, "dark"],
  ])("preference %j with system dark %j resolves to %s", (pref, dark, expected) => {
    expect(resolveTheme(pref, dark)).toBe(expected);
  });

  it("cycles Light, Dark, Auto, Light; unknown counts as Auto", () => {
    expect(nextThemePreference("Light")).toBe("Dark");
    expect(nextThemePreference("Dark")).toBe("Auto");
    expect(nextThemePreference("Auto")).toBe("Light");
    expect(nextThemePreference("whatever")).toBe("Light");
  });

  it("titles name the next step and what Auto looks like now", () => {
    expect(themeButtonTitle("Auto", true)).toBe(
      "Auto — follows system (looks dark now). Click to toggle (next: Light).",
    );
    expect(themeButtonTitle("Light", true)).toBe("Light — always light. Click to toggle (next: Dark).");
  });

  it("applies data-theme, colour scheme and the shell class", () => {
    const attrs: Record<string, string> = {};
    const root = { setAttribute: (k: string, v: string) => (attrs[k] = v), style: { colorScheme: "" } };
    const classes = new Set<string>(["light"]);
    const shell = { classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) } };
    applyTheme(root, shell, "dark");
    expect(attrs["data-theme"]).toBe("dark");
    expect(root.style.colorScheme).toBe("dark");
    expect([...classes]).toEqual(["dark"]);
  });
});
