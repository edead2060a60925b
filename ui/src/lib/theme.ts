// Theme preference ("Light", "Dark", "Auto") and how it is applied.
import { t, type Locale } from "./i18n";

export type ThemePreference = "Light" | "Dark" | "Auto";
export type ResolvedTheme = "light" | "dark";

export function normalizeThemePreference(value: unknown): ThemePreference {
  return value === "Light" || value === "Dark" ? value : "Auto";
}

export function resolveTheme(preference: unknown, systemDark: boolean): ResolvedTheme {
  const pref = normalizeThemePreference(preference);
  if (pref === "Light") return "light";
  if (pref === "Dark") return "dark";
  return systemDark ? "dark" : "light";
}

/** The status bar's button cycles Light, Dark, Auto, Light. */
export function nextThemePreference(preference: unknown): ThemePreference {
  const pref = normalizeThemePreference(preference);
  return pref === "Light" ? "Dark" : pref === "Dark" ? "Auto" : "Light";
}

export function themeButtonTitle(preference: unknown, systemDark: boolean, locale: Locale = "en"): string {
  const pref = normalizeThemePreference(preference);
  if (pref === "Light") return t(locale, "theme.title_light");
  if (pref === "Dark") return t(locale, "theme.title_dark");
  return t(locale, systemDark ? "theme.title_auto_dark" : "theme.title_auto_light");
}

interface ThemeRoot {
  setAttribute(name: string, value: string): void;
  style: { colorScheme: string };
}
interface ThemeShell {
  classList: { add(c: string): void; remove(c: string): void };
}

export function applyTheme(root: ThemeRoot, shell: ThemeShell | null, theme: ResolvedTheme): void {
  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme;
  if (shell) {
    shell.classList.remove(theme === "dark" ? "light" : "dark");
    shell.classList.add(theme);
  }
}

/** Follows the system's dark preference live; returns a stop function. */
export function watchSystemDark(onChange: (dark: boolean) => void): () => void {
  if (typeof matchMedia !== "function") return () => {};
  const query = matchMedia("(prefers-color-scheme: dark)");
  const listener = (e: MediaQueryListEvent) => onChange(e.matches);
  query.addEventListener("change", listener);
  onChange(query.matches);
  return () => query.removeEventListener("change", listener);
}
