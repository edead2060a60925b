import { describe, expect, it } from "vitest";
import { filterApps, isCovered, LatestOnly, patternForApp, patternLabel } from "./privacy";

describe("sensitive apps", () => {
  it("makes a case-insensitive process-name rule with the name escaped", () => {
    expect(patternForApp("KeePassXC")).toEqual({ pattern: "(?i)^KeePassXC(\\.exe)?$", pattern_type: "ProcessName", action: "ForceLocal" });
    expect(patternForApp("my.app+tool.exe").pattern).toBe("(?i)^my\\.app\\+tool(\\.exe)?$");
    expect(patternForApp("Safe.app").pattern).toBe("(?i)^Safe(\\.exe)?$");
  });

  it("shows rules by their app name, and the default bundle by its name", () => {
    expect(patternLabel("(?i)^(1password|bitwarden|nordpass|keepassxc)(\\.exe)?$")).toBe("Password managers (default bundle)");
    expect(patternLabel(patternForApp("signal-desktop").pattern)).toBe("Signal Desktop");
    expect(patternLabel(patternForApp("my_bank_app").pattern)).toBe("My Bank App");
    expect(patternLabel("(?i)^foo.*$")).toBe("(?i)^foo.*$");
  });

  it("names the default bundle in the page's language and leaves app names as they are", () => {
    const bundle = "(?i)^(1password|bitwarden|nordpass|keepassxc)(\\.exe)?$";
    expect(patternLabel(bundle, "fr")).toBe("Gestionnaires de mots de passe (lot par défaut)");
    expect(patternLabel(bundle, "ar")).toBe("مديرو كلمات المرور (المجموعة الافتراضية)");
    expect(patternLabel(patternForApp("signal-desktop").pattern, "es")).toBe("Signal Desktop");
  });

  it("counts an app as covered when a process-name rule matches it", () => {
    const rules = [patternForApp("keepassxc"), { pattern: "signal", pattern_type: "WindowTitle", action: "ForceLocal" }];
    expect(isCovered({ process_name: "KeePassXC" }, rules)).toBe(true);
    expect(isCovered({ process_name: "keepassxc.exe" }, rules)).toBe(true);
    expect(isCovered({ process_name: "keepassxc-cli" }, rules)).toBe(false);
    expect(isCovered({ process_name: "signal" }, rules)).toBe(false);
  });

  it("compares an invalid pattern as plain text", () => {
    const rules = [{ pattern: "(broken", pattern_type: "ProcessName", action: "ForceLocal" }];
    expect(isCovered({ process_name: "(BROKEN" }, rules)).toBe(true);
    expect(isCovered({ process_name: "broken" }, rules)).toBe(false);
  });

  it("searches by name or process name", () => {
    const apps = [
      { process_name: "org.gnome.Terminal", display_name: "Terminal" },
      { process_name: "firefox", display_name: "Firefox" },
    ];
    expect(filterApps(apps, "fire").map((a) => a.process_name)).toEqual(["firefox"]);
    expect(filterApps(apps, "GNOME").map((a) => a.display_name)).toEqual(["Terminal"]);
    expect(filterApps(apps, "").map((a) => a.display_name)).toEqual(["Firefox", "Terminal"]);
  });

  it("lets only the newest scan's reply through", () => {
    const scans = new LatestOnly();
    const first = scans.next();
    const second = scans.next();
    expect(first()).toBe(false);
    expect(second()).toBe(true);
  });
});
