import { describe, expect, it } from "vitest";
import {
  browserUrlPattern,
  cardMarks,
  conflictText,
  contextSummary,
  copyName,
  decisionFeatures,
  deleteQuestion,
  depthOf,
  describeRule,
  domainsOfPattern,
  duplicateRecord,
  filterIcons,
  ICON_CHOICES,
  logoSearchStart,
  mediaSettings,
  modelName,
  newModeRecord,
  pickerGroups,
  processPattern,
  processRule,
  resolveLanguage,
  resolveVoice,
  ruleConflicts,
  ruleRegex,
  testRule,
  withDepth,
  withFeature,
  type Mode, listWarnings,
  iconLabel,
  languageName,
  missingText,
  moreModelsText,
  rulesText,
  voiceSummary,
  warningText } from "../src/main/pages/modes/logic";

const app = (process_name: string, display_name = process_name, identity_keys: string[] = []) => ({
  process_name,
  display_name,
  icon_base64: null,
  exe_path: null,
  identity_keys,
});

describe("rule patterns", () => {
  it.each([
    // names, platform, pattern
    [["xterm"], "linux", "(?i)^xterm$"],
    [["firefox"], "linux", "(?i)^firefox$"],
    [["  Code.exe "], "linux", "(?i)^Code$"],
    [["code", "Code", "code-oss"], "linux", "(?i)^(code|code-oss)$"],
    [["org.gnome.Terminal", "gnome-terminal-server"], "linux", "(?i)^(org\\.gnome\\.Terminal|gnome-terminal-server)$"],
    [["c++ (dev)"], "linux", "(?i)^c\\+\\+ \\(dev\\)$"],
    [["slack.exe"], "windows", "(?i)^slack(\\.exe)?$"],
    [["WINWORD.EXE", "winword"], "windows", "(?i)^WINWORD(\\.exe)?$"],
    [["a", "", "  ", "b"], "macos", "(?i)^(a|b)(\\.exe)?$"],
  ])("%j on %s becomes %s", (names, platform, pattern) => {
    expect(processPattern(names, platform)).toBe(pattern);
  });

  it("builds every pattern as a regular expression that matches its own names and nothing longer", () => {
    const re = ruleRegex(processPattern(["org.gnome.Terminal", "gnome-terminal-server"], "linux"))!;
    expect(re.test("ORG.GNOME.TERMINAL")).toBe(true);
    expect(re.test("gnome-terminal-server")).toBe(true);
    expect(re.test("orgXgnomeXTerminal")).toBe(false);
    expect(re.test("gnome-terminal-server2")).toBe(false);
    const win = ruleRegex(processPattern(["slack"], "windows"))!;
    expect(win.test("Slack.exe")).toBe(true);
    expect(win.test("slack")).toBe(true);
  });

  it("makes a Linux browser a process rule, not a website rule", () => {
    expect(processRule(app("firefox", "Mozilla Firefox"), "linux")).toEqual({
      app_pattern: "(?i)^firefox$",
      pattern_type: "ProcessName",
      os: "linux",
    });
  });

  it("takes the identity keys into the pattern", () => {
    expect(processRule(app("xterm", "XTerm", ["XTerm", "uxterm"]), "linux").app_pattern).toBe("(?i)^(xterm|uxterm)$");
  });

  it("round-trips website domains", () => {
    const p = browserUrlPattern(["mail.google.com", " GitHub.com "]);
    expect(p).toBe("(?i)mail\\.google\\.com|github\\.com");
    expect(domainsOfPattern(p)).toEqual(["mail.google.com", "github.com"]);
  });

  it("describes rules", () => {
    expect(describeRule({ app_pattern: "(?i)^xterm$", pattern_type: "ProcessName" }, "en", "XTerm")).toBe("Activates in any XTerm window");
    expect(describeRule({ app_pattern: "(?i)^(code|code-oss)$", pattern_type: "ProcessName" })).toBe("Activates in any code window");
    expect(describeRule({ app_pattern: "(?i)slack\\.com", pattern_type: "BrowserUrl" })).toBe("Activates when browser is on slack.com");
    expect(describeRule({ app_pattern: "(?i)Inbox", pattern_type: "WindowTitle" })).toBe("Activates when window mentions Inbox");
  });
});

describe("rule conflicts and tests", () => {
  const modes: Mode[] = [
    { id: "a", name: "Email", auto_activate_rules: [{ app_pattern: "(?i)^xterm$", pattern_type: "ProcessName", os: "linux" }] },
    { id: "b", name: "Coding", auto_activate_rules: [{ app_pattern: "^XTERM$", pattern_type: "ProcessName", os: "any" }] },
    { id: "c", name: "Notes", auto_activate_rules: [{ app_pattern: "(?i)^xterm$", pattern_type: "WindowTitle", os: "linux" }] },
    { id: "d", name: "Mac", auto_activate_rules: [{ app_pattern: "(?i)^xterm$", pattern_type: "ProcessName", os: "macos" }] },
  ];

  it("finds the other modes claiming the same pattern, type and system; the first wins", () => {
    const rule = modes[1].auto_activate_rules![0];
    const found = ruleConflicts(modes, "b", rule);
    expect(found.map((f) => f.mode.id)).toEqual(["a", "d"]);
    expect(conflictText(found[0])).toBe("Also claimed by Email (which runs first and takes priority)");
    const fromA = ruleConflicts(modes, "a", modes[0].auto_activate_rules![0]);
    expect(fromA.map((f) => f.mode.id)).toEqual(["b"]);
    expect(conflictText(fromA[0])).toBe("Also claimed by Coding");
  });

  const running = [app("xterm", "XTerm"), app("Slack.exe", "Slack"), ...Array.from({ length: 10 }, (_, i) => app(`x${i}`))];
  const windows = [
    { window_id: "1", title: "user@host: ~", process_name: "xterm", display_name: "XTerm", icon_base64: null, is_browser: false, identity_keys: [] },
    { window_id: "2", title: "Inbox (3) - mail.google.com - Firefox", process_name: "firefox", display_name: "Firefox", icon_base64: null, is_browser: true, identity_keys: [] },
  ];
  it.each([
    [{ app_pattern: " ", pattern_type: "ProcessName" }, "Enter a pattern first."],
    [{ app_pattern: "(?i)^(xterm$", pattern_type: "ProcessName" }, "Invalid regex."],
    [{ app_pattern: "(?i)^xterm$", pattern_type: "ProcessName" }, "Matches: XTerm"],
    [{ app_pattern: "(?i)^slack$", pattern_type: "ProcessName" }, "Matches: Slack"],
    [{ app_pattern: "^nothing$", pattern_type: "ProcessName" }, "No running apps match."],
    [{ app_pattern: "^x", pattern_type: "ProcessName" }, "Matches: XTerm, x0, x1, x2, x3, x4, x5, x6 (+3 more)"],
    [{ app_pattern: "(?i)mail\\.google\\.com", pattern_type: "BrowserUrl" }, "Open windows: Inbox (3) - mail.google.com - Firefox"],
    [{ app_pattern: "(?i)github\\.com", pattern_type: "BrowserUrl" }, "No open browser windows mention these sites. Focus a tab on that domain and try again."],
    [{ app_pattern: "(?i)^xterm$", pattern_type: "WindowTitle" }, "Matches: user@host: ~"],
    [{ app_pattern: "nothing", pattern_type: "WindowTitle" }, "No open windows match."],
  ])("test of %j reads %s", (rule, text) => {
    expect(testRule(rule, running, windows)).toBe(text);
  });
});

describe("app picker groups", () => {
  it("splits browsers, running user apps, installed apps and system processes, sorted by use", () => {
    const running = [app("firefox", "Firefox"), app("xterm", "XTerm"), app("svchost.exe"), app("Xorg"), app("gedit", "Text Editor")];
    const installed = [app("firefox", "Firefox"), app("xterm", "XTerm"), app("gedit", "Text Editor"), app("gimp", "GIMP"), app("chromium", "Chromium")];
    const g = pickerGroups(running, installed, { gedit: 5, xterm: 1 }, "", false);
    expect(g.browsers.map((a) => a.display_name)).toEqual(["Chromium", "Mozilla Firefox"]);
    expect(g.running.map((a) => a.process_name)).toEqual(["gedit", "xterm"]);
    expect(g.applications.map((a) => a.process_name)).toEqual(["gimp"]);
    expect(g.system).toEqual([]);
    const all = pickerGroups(running, installed, {}, "", true);
    expect(all.system.map((a) => a.process_name).sort()).toEqual(["Xorg", "svchost.exe"]);
    const searched = pickerGroups(running, installed, {}, "GI", true);
    expect(searched.applications.map((a) => a.process_name)).toEqual(["gimp"]);
    expect(searched.running).toEqual([]);
  });
});

describe("engines and names", () => {
  it.each([
    ["whisper-large-v3-turbo", undefined, "Whisper Large V3 Turbo"],
    ["moonshine_small", undefined, "Moonshine Small"],
    ["mistral-saba-24b", "Mistral Saba", "Mistral Saba"],
    ["qwen-qwq_big-model", undefined, "Qwen QWQ BIG Model"],
  ])("%s is %s", (id, catalog, name) => {
    expect(modelName(id, catalog)).toBe(name);
  });

  it("follows the inheritance chain", () => {
    const base: Mode = { id: "default", name: "Base", voice_model: { provider: "", model_id: "" } };
    const mine: Mode = { id: "m", name: "Mine" };
    expect(resolveVoice({ modes: [base, mine] }, mine).provider).toBe("groq");
    expect(resolveVoice({ modes: [base, mine], stt_config: { provider: "openai" } }, mine).provider).toBe("openai");
    expect(resolveVoice({ modes: [base, mine] }, mine, { voiceProvider: "gemini" }).provider).toBe("gemini");
    const local = resolveVoice({ modes: [base], voice_model: { provider: "local", model_id: "sensevoice-small-int8" } }, mine);
    expect(local).toMatchObject({ provider: "local", model: "sensevoice", inherited: true });
    expect(resolveVoice({}, { id: "x", name: "x", voice_model: { provider: "local", model_id: "odd" } }).model).toBe("whisper_base");
    expect(resolveVoice({}, { id: "x", name: "x", voice_model: { provider: "inherit" } }).inherited).toBe(true);
    expect(resolveLanguage({}, mine, { languageProvider: "None" })).toBeNull();
    expect(resolveLanguage({ language_model: { provider: "openai", model_id: "gpt-4.1-mini" } }, mine)).toMatchObject({ provider: "openai" });
  });
});

describe("mode records", () => {
  it("creates a new mode as the page sends it", () => {
    const m = newModeRecord("2026-01-01T00:00:00.000Z");
    expect(m).toMatchObject({ id: "", name: "New mode", icon: "ph:pencil", improve_enabled: true, is_builtin: false, is_deletable: true, auto_activate_rules: [] });
    expect(m.voice_model).toEqual({ provider: "", model_id: "" });
    expect(Object.values(m.context!).every((v) => v === false)).toBe(true);
  });

  it.each([
    ["Email", [], "Copy of Email"],
    ["Email", ["Copy of Email"], "Copy of Email (2)"],
    ["Email", ["Copy of Email", "Copy of Email (2)"], "Copy of Email (3)"],
    ["Email", ["Copy of Email (2)"], "Copy of Email"],
  ])("duplicating %s next to %j names it %s", (name, taken, expected) => {
    expect(copyName(name, taken.map((n, i) => ({ id: String(i), name: n })))).toBe(expected);
  });

  it("duplicates as a deletable user mode without an id", () => {
    const d = duplicateRecord({ id: "email", name: "Email", is_builtin: true, is_deletable: false, ai_instructions: "x" }, [], "t");
    expect(d).toMatchObject({ id: "", name: "Copy of Email", is_builtin: false, is_deletable: true, ai_instructions: "x", created_at: "t" });
    expect(deleteQuestion({ id: "e", name: "Email" })).toBe("Delete mode “Email”?");
  });

  it("keeps depth to the four known values and read_app in step", () => {
    expect(depthOf({ app_content_depth: "deep" })).toBe("off");
    expect(withDepth({ read_app: true }, "deep")).toMatchObject({ app_content_depth: "off", read_app: false });
    expect(withDepth({}, "focused")).toMatchObject({ app_content_depth: "focused", read_app: true });
    expect(contextSummary({ app_content_depth: "label", read_clipboard: true })).toBe("Reads the app you type in · 2 sources");
    expect(contextSummary({ app_content_depth: "bogus" })).toBe("Reads the app you type in · Off");
    expect(contextSummary({ include_system_info: true })).toBe("Reads the app you type in · 1 source");
  });

  it("marks cards", () => {
    const rules = [
      { app_pattern: "a", pattern_type: "ProcessName", os: "linux" },
      { app_pattern: "b", pattern_type: "ProcessName", os: "windows" },
      { app_pattern: "c", pattern_type: "ProcessName" },
    ];
    expect(cardMarks({ id: "m", name: "m", improve_enabled: true, context: { enabled: true, read_clipboard: true }, auto_activate_rules: rules }, "linux")).toEqual({
      ai: true,
      context: true,
      autoSwitch: "Auto-switch ×2",
      plain: false,
    });
    expect(cardMarks({ id: "m", name: "m", context: { enabled: true, read_clipboard: true } }, "linux")).toEqual({ ai: false, context: false, autoSwitch: null, plain: true });
  });

  it("filters icons by name and search words and starts logo searches", () => {
    expect(ICON_CHOICES.length).toBe(49);
    expect(filterIcons("mail").map((c) => c.icon)).toContain("ph:envelope-simple");
    expect(filterIcons("developer").map((c) => c.icon)).toContain("ph:code-block");
    expect(logoSearchStart({ logo_slug: "google-mail" })).toBe("google mail");
    expect(logoSearchStart({ logo_domain: "mail.google.com" })).toBe("mail.google");
  });
});

describe("page-wide settings", () => {
  it("writes Sense features with intent always off", () => {
    const none = decisionFeatures({});
    expect(none).toEqual({ sense_enabled: false, intent: false, passthrough: false, fidelity: false, smart_auto_switch: false });
    const clean = withFeature({ ...none, intent: true }, "passthrough", true);
    expect(clean).toMatchObject({ passthrough: true, sense_enabled: true, intent: false });
    expect(withFeature(clean, "smart_auto_switch", true).sense_enabled).toBe(true);
    expect(withFeature(clean, "passthrough", false).sense_enabled).toBe(false);
  });

  it("turns quieting off with pausing", () => {
    expect(mediaSettings(false, true)).toEqual({ pause: false, duck: false });
    expect(mediaSettings(true, true)).toEqual({ pause: true, duck: true });
  });
});

describe("the cards' warnings", () => {
  const missing = "Voice recognition is not ready: add your Groq API key in Settings → AI & Models.";
  const noAi = "AI assistant is not ready: set an AI model on this mode or the Plain mode.";
  const health: Record<string, { mode_id: string; voice_error: string | null; voice_code: string | null; ai_error: string | null }> = {
    default: { mode_id: "default", voice_error: missing, voice_code: "cloud_key_missing", ai_error: null },
    email: { mode_id: "email", voice_error: missing, voice_code: "cloud_key_missing", ai_error: noAi },
    notes: { mode_id: "notes", voice_error: missing, voice_code: "cloud_key_missing", ai_error: noAi },
    code: { mode_id: "code", voice_error: "Voice recognition is not ready: add your OpenAI API key in Settings → AI & Models.", voice_code: "cloud_key_missing", ai_error: null },
  };
  it("say each real problem once, on the first card that has it, Plain first", () => {
    const w = listWarnings(["default", "email", "notes", "code", "gone"], (id) => health[id]);
    expect(w.default).toEqual({ voice: { text: missing, code: "cloud_key_missing" }, ai: null });
    expect(w.email).toEqual({ voice: null, ai: noAi });
    expect(w.notes).toEqual({ voice: null, ai: null });
    expect(w.code.voice?.text).toBe(health.code.voice_error);
    expect(w.gone).toEqual({ voice: null, ai: null });
  });
});

describe("the pages' texts in the window's language", () => {
  it("words the native warnings in the page's language and keeps unknown ones", () => {
    const key = "Voice recognition is not ready: add your Groq API key in Settings → AI & Models.";
    expect(warningText("en", key)).toBe(key);
    expect(warningText("fr", key)).toBe("La reconnaissance vocale n’est pas prête : ajoutez votre clé d’API Groq dans Réglages → IA et modèles.");
    expect(warningText("ar", 'Voice recognition is not ready: local model "Whisper Base" is not installed. Download it in Settings → Local providers.')).toContain("«Whisper Base»");
    // The default mode keeps the frame's name for it.
    expect(warningText("es", "AI assistant is not ready: set an AI model on this mode or the Plain mode.")).toContain("el modo Simple");
    expect(warningText("fr", "Something new from the native side.")).toBe("Something new from the native side.");
  });

  it.each([
    ["en", 1, "1 rule"],
    ["en", 3, "3 rules"],
    ["fr", 2, "2 règles"],
    ["ar", 1, "قاعدة واحدة (1)"],
    ["ar", 2, "قاعدتان (2)"],
    ["ar", 5, "5 قواعد"],
    ["ar", 11, "11 قاعدة"],
  ] as const)("counts rules in %s: %d -> %s", (locale, n, text) => {
    expect(rulesText(locale, n)).toBe(text);
  });

  it("keeps the English texts and fills the others", () => {
    expect(missingText("en", 1)).toBe("1 built-in mode not in your list");
    expect(missingText("en", 5)).toBe("5 built-in modes not in your list");
    expect(moreModelsText(1)).toBe("+ 1 more model");
    expect(moreModelsText(4, "es")).toBe("+ 4 modelos más");
    expect(describeRule({ app_pattern: "(?i)slack\\.com", pattern_type: "BrowserUrl" }, "fr")).toBe("S’active quand le navigateur est sur slack.com");
    expect(contextSummary({ read_clipboard: true }, "fr")).toBe("Lit l’app où vous tapez · 1 source");
    expect(testRule({ app_pattern: "(", pattern_type: "ProcessName" }, [], [], "es")).toBe("Expresión regular no válida.");
    expect(deleteQuestion({ id: "e", name: "Email" }, "fr")).toBe("Supprimer le mode « Email » ?");
    expect(copyName("Email", [], "fr")).toBe("Copie de Email");
    expect(voiceSummary({ provider: "local", model: "whisper_base", inherited: false }, undefined, "ar")).toBe("ينسخ على هذا الجهاز باستخدام Whisper Base.");
  });

  it("names languages in the page's language and finds icons by their translated name", () => {
    expect(languageName("de")).toBe("German");
    expect(languageName("de", "fr")).toBe("Allemand");
    expect(languageName("auto", "ar")).toBe("تلقائي");
    expect(languageName("xx", "fr")).toBe("xx");
    expect(iconLabel("ph:envelope-simple")).toBe("envelope simple");
    expect(filterIcons("fusée", "fr").map((c) => c.icon)).toEqual(["ph:rocket"]);
  });
});
