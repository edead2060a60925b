import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BUILTIN_COMMANDS } from "../src/main/pages/commands/builtins";
import { CommandsController } from "../src/main/pages/commands/controller.svelte";
import {
  actionOf,
  aiModelAvailable,
  commandOf,
  commandsOf,
  deleteQuestion,
  descriptionOf,
  featuredVisible,
  formOf,
  iconLabel,
  insertPlaceholder,
  labelOf,
  missingFallback,
  missingText,
  newForm,
  parseTriggers,
  resetQuestion,
  searchEngineShown,
  validate,
  visibleCommands,
  type VoiceCommand,
} from "../src/main/pages/commands/logic";
import { installShell, settle, type FakeShell } from "./fakeShell";

const builtin = (id: string) => structuredClone(BUILTIN_COMMANDS.find((c) => c.id === id)!);

describe("voice command logic", () => {
  it("keeps the shipped catalogue in step with the native one", () => {
    expect(BUILTIN_COMMANDS).toHaveLength(19);
    expect(builtin("builtin-press-enter")).toMatchObject({ enabled: false, trigger_match: "suffix", action: { kind: "key_press", key: "enter" } });
    expect(builtin("builtin-search-github").action).toEqual({ kind: "search", engine: null, url_template: "https://github.com/search?q={speech}" });
  });

  it.each([
    ["Summarize, summarize , SUMMARIZE this, ,", [], ["summarize", "summarize this"]],
    ["Bullet Points, bullet points, Action Items", [], ["bullet points", "action items"]],
    ["new one", ["old"], ["old", "new one"]],
    ["old", ["old"], ["old"]],
  ])("triggers %j after %j are %j", (text, existing, expected) => {
    expect(parseTriggers(text, existing)).toEqual(expected);
  });

  it.each([
    [{}, "Command name is required."],
    [{ name: "  " }, "Command name is required."],
    [{ name: "X" }, "Add at least one spoken trigger phrase."],
    [{ name: "X", trigger_match: "selection_intent" }, null],
    [{ name: "X", pendingTrigger: "go" }, null],
    [{ name: "X", triggers: ["go"], kind: "webhook" }, "Webhook URL is required."],
    [{ name: "X", triggers: ["go"], kind: "webhook", webhook_url: " https://h " }, null],
  ])("validating %j gives %j", (change, problem) => {
    expect(validate({ ...newForm(), ...(change as object) })).toBe(problem);
  });

  it.each([
    ["fr", {}, "Le nom de la commande est obligatoire."],
    ["es", { name: "X" }, "Añade al menos una frase de activación."],
    ["ar", { name: "X", triggers: ["go"], kind: "webhook" }, "رابط Webhook مطلوب."],
  ] as const)("validating in %s %j gives %j", (locale, change, problem) => {
    expect(validate({ ...newForm(), ...(change as object) }, locale)).toBe(problem);
  });

  it("asks and labels in the page's language, the command's name as written", () => {
    expect(deleteQuestion({ name: "Bullets" })).toBe("Delete “Bullets”?");
    expect(deleteQuestion({ name: "Bullets" }, "fr")).toBe("Supprimer « Bullets » ?");
    expect(resetQuestion({ name: "Summarize" })).toBe("Reset “Summarize” to its built-in version? Your changes to it will be lost.");
    expect(resetQuestion({ name: "Summarize" }, "es")).toContain("«Summarize»");
    expect(labelOf("en", "delivery", "review_window")).toBe("Show in Command Preview Window (Enter to paste)");
    expect(labelOf("fr", "category", "search_web")).toBe("Web et recherche");
    expect(labelOf("ar", "kind", "mystery")).toBe("mystery");
    expect(iconLabel("en", "ph:magic-wand")).toBe("magic wand");
    expect(iconLabel("es", "ph:check-circle")).toBe("marca de verificación");
    expect(iconLabel("fr", "ph:rocket-launch")).toBe("rocket launch");
  });

  it.each([
    ["en", 1, "1 built-in command"],
    ["en", 2, "2 built-in commands"],
    ["fr", 1, "1 commande intégrée"],
    ["es", 3, "3 comandos integrados"],
    ["ar", 1, "1 أمر مدمج"],
    ["ar", 2, "2 أمران مدمجان"],
    ["ar", 7, "7 أوامر مدمجة"],
    ["ar", 12, "12 أمرًا مدمجًا"],
  ] as const)("missing built-ins in %s for %i read %j", (locale, n, text) => {
    expect(missingText(locale, n)).toBe(text);
  });

  it("translates a description only while it is the program's own", () => {
    const summarize = builtin("builtin-summarize");
    expect(descriptionOf(summarize, "en")).toEqual({ text: summarize.description, own: false });
    expect(descriptionOf(summarize, "fr")).toEqual({ text: "Résume le texte sélectionné, votre presse-papiers ou la page active dans la fenêtre de relecture.", own: false });
    expect(descriptionOf({ ...summarize, description: "Mine." }, "fr")).toEqual({ text: "Mine.", own: true });
    // A user's command that copies a built-in's description is still the user's.
    expect(descriptionOf({ ...summarize, id: "cmd-1", is_builtin: false }, "ar").own).toBe(true);
    const made = commandOf({ ...newForm(), name: "N", triggers: ["t"] }, undefined, "now");
    expect(descriptionOf(made, "es")).toEqual({ text: "Comando de voz de IA personalizado.", own: false });
    // Every shipped command has its description in every language.
    for (const c of BUILTIN_COMMANDS) expect(descriptionOf(structuredClone(c), "ar").text).not.toBe(c.description);
  });

  it("maps the editor's kinds to stored actions", () => {
    const f = { ...newForm(), name: "N", triggers: ["t"] };
    expect(actionOf({ ...f, system_prompt: "  hi  " })).toEqual({ kind: "ai_prompt", system_prompt: "hi" });
    expect(actionOf({ ...f, kind: "search_url", url_template: "" })).toEqual({ kind: "search", engine: "custom", url_template: null });
    expect(actionOf({ ...f, kind: "search_url" }, builtin("builtin-web-search"))).toMatchObject({ kind: "search", engine: "default" });
    expect(actionOf({ ...f, kind: "search_url" }, builtin("builtin-search-github"))).toMatchObject({ kind: "search", engine: "default" });
    expect(actionOf({ ...f, kind: "search_url", url_template: "u" }, builtin("builtin-open-url"))).toEqual({ kind: "open_url", url_template: "u" });
    expect(actionOf({ ...f, kind: "note", tag: "" })).toEqual({ kind: "note", tag: null });
    expect(actionOf({ ...f, kind: "key_press", key: " " })).toEqual({ kind: "key_press", key: "enter" });
    expect(actionOf({ ...f, kind: "webhook", webhook_url: " https://h ", method: "GET" })).toEqual({ kind: "webhook", url: "https://h", method: "GET", headers: {} });
    const hooked = { ...builtin("builtin-save-note"), action: { kind: "webhook" as const, url: "x", method: "POST", headers: { a: "b" } } };
    expect(actionOf({ ...formOf(hooked) }, hooked)).toMatchObject({ headers: { a: "b" } });
  });

  it("builds new commands with their defaults and keeps an edited one's identity", () => {
    const f = { ...newForm(), name: " Bullets ", pendingTrigger: "Make Bullets" };
    const made = commandOf(f, undefined, "now", () => "cmd-1");
    expect(made).toMatchObject({
      id: "cmd-1",
      name: "Bullets",
      description: "Custom AI voice command.",
      icon: "ph:magic-wand",
      category: "custom",
      is_builtin: false,
      enabled: true,
      triggers: ["make bullets"],
      trigger_match: "prefix",
      selection_requirement: "optional",
      context: { include_selection: true, include_clipboard: false, include_app: false, include_url: false },
      delivery: "inherit_global",
      created_at: "now",
    });
    expect(commandOf({ ...f, kind: "clipboard" }, undefined, "now").description).toBe("Custom voice command.");
    expect(commandOf(f, undefined, "now").id).toMatch(/^cmd-[0-9a-f-]{36}$/);
    const old = { ...builtin("builtin-summarize"), created_at: "then", enabled: false };
    const edited = commandOf({ ...formOf(old), name: "Sum" }, old, "now");
    expect(edited).toMatchObject({ id: "builtin-summarize", is_builtin: true, enabled: false, created_at: "then", updated_at: "now", name: "Sum" });
  });

  it("inserts placeholders with a space before them", () => {
    expect(insertPlaceholder("", "{speech}")).toBe("{speech}");
    expect(insertPlaceholder("Fix", "{selection}")).toBe("Fix {selection}");
    expect(insertPlaceholder("Fix ", "{selection}")).toBe("Fix {selection}");
  });

  it.each([
    [{}, false],
    [{ provider_keys: { openrouter: "k" } }, true],
    [{ provider_keys: { groq: "  " } }, false],
    [{ provider_keys: { xai: "k" } }, false],
    [{ provider_keys: { xai: "k" }, modes: [{ id: "default", language_model: { provider: "xai" } }] }, true],
    [{ modes: [{ id: "default", language_model: { provider: "orvel_cloud" } }] }, true],
    [{ provider_keys: { xai: "k" }, language_model: { provider: "xai" } }, true],
  ])("AI model available with %j: %s", (settings, available) => {
    expect(aiModelAvailable(settings as never)).toBe(available);
  });

  it("shows the catalogue minus removed ids for a record without commands", () => {
    const shown = commandsOf({ commands: [], removed_builtin_command_ids: ["builtin-summarize"] });
    expect(shown).toHaveLength(18);
    expect(shown.some((c) => c.id === "builtin-summarize")).toBe(false);
    expect(missingFallback(shown)).toEqual(["builtin-summarize"]);
  });

  it("filters by category and search, keeping the featured command apart", () => {
    const all = commandsOf({});
    expect(visibleCommands(all, "all", "").some((c) => c.id === "builtin-ask-orvel")).toBe(false);
    expect(visibleCommands(all, "dictation_keys", "").map((c) => c.id)).toEqual(["builtin-press-enter", "builtin-quick-edits"]);
    expect(visibleCommands(all, "all", "SCRATCH").map((c) => c.id)).toEqual(["builtin-quick-edits"]);
    const featured = all.find((c) => c.id === "builtin-ask-orvel");
    expect(featuredVisible(featured, "capture", "")).toBe(false);
    expect(featuredVisible(featured, "ai_selection", "clipboard")).toBe(true);
    expect(searchEngineShown("altavista")).toBe("duckduckgo");
    // The description the page shows is searched too.
    expect(visibleCommands(all, "all", "presse-papiers", "fr").map((c) => c.id)).toContain("builtin-copy-clipboard");
    expect(visibleCommands(all, "all", "presse-papiers").map((c) => c.id)).toEqual([]);
    expect(featuredVisible(featured, "all", "monde", "fr")).toBe(true);
  });
});

describe("voice commands page", () => {
  let shell: FakeShell;
  let stored: { commands: VoiceCommand[]; [k: string]: unknown };
  let c: CommandsController;

  beforeEach(() => {
    stored = { commands: [builtin("builtin-summarize"), builtin("builtin-press-enter")], provider_keys: {} };
    shell = installShell({
      get_settings: () => structuredClone(stored),
      list_missing_builtin_commands: () => ["builtin-save-note"],
      update_voice_command: ({ command }) => {
        const cmd = command as VoiceCommand;
        stored.commands = stored.commands.map((x) => (x.id === cmd.id ? cmd : x));
        return cmd;
      },
      create_voice_command: ({ command }) => {
        stored.commands.push(command as VoiceCommand);
        return command;
      },
      delete_voice_command: ({ commandId }) => {
        stored.commands = stored.commands.filter((x) => x.id !== commandId);
        return null;
      },
      save_settings: ({ newConfig }) => {
        stored = structuredClone(newConfig) as typeof stored;
        return null;
      },
    });
    c = new CommandsController();
  });
  afterEach(() => {
    c.stop();
    shell.remove();
  });

  it("creates a command from the editor after validation, and sends nothing when invalid", async () => {
    await c.start();
    c.openNew();
    c.editing!.form.name = "Hook";
    c.editing!.form.pendingTrigger = "Send it, send IT";
    c.editing!.form.kind = "webhook";
    expect(await c.save()).toBe(false);
    expect(c.editing!.error).toBe("Webhook URL is required.");
    expect(shell.named("create_voice_command")).toHaveLength(0);
    c.editing!.form.webhook_url = "https://example.test/hook";
    expect(await c.save()).toBe(true);
    expect(c.editing).toBeNull();
    const sent = shell.named("create_voice_command")[0].command as VoiceCommand;
    expect(sent).toMatchObject({ name: "Hook", triggers: ["send it"], action: { kind: "webhook", url: "https://example.test/hook", method: "POST" } });
    expect(c.commands.map((x) => x.name)).toContain("Hook");
  });

  it("keeps the editor open with the native error", async () => {
    await c.start();
    shell.answers.update_voice_command = () => {
      throw "Command not found";
    };
    c.open("builtin-summarize");
    c.editing!.form.name = "Sum";
    expect(await c.save()).toBe(false);
    expect(c.editing?.error).toBe("Command not found");
  });

  it("switches a command and falls back to saving the record", async () => {
    await c.start();
    await c.setEnabled("builtin-summarize", false);
    expect(shell.named("update_voice_command")[0].command).toMatchObject({ id: "builtin-summarize", enabled: false });
    shell.answers.update_voice_command = () => {
      throw "nope";
    };
    await c.setEnabled("builtin-summarize", true);
    const saved = shell.named("save_settings")[0].newConfig as typeof stored;
    expect(saved.commands.find((x) => x.id === "builtin-summarize")!.enabled).toBe(true);
  });

  it("toggles typing-and-keys built-ins instead of opening an editor", async () => {
    await c.start();
    c.open("builtin-press-enter");
    await settle();
    expect(c.editing).toBeNull();
    expect(shell.named("update_voice_command")[0].command).toMatchObject({ id: "builtin-press-enter", enabled: true });
  });

  it("resets a built-in command and never deletes one", async () => {
    await c.start();
    expect(await c.remove("builtin-summarize")).toBe(false);
    expect(shell.named("delete_voice_command")).toHaveLength(0);
    c.open("builtin-summarize");
    c.editing!.form.name = "Mine";
    await c.save();
    expect(c.command("builtin-summarize")!.name).toBe("Mine");
    expect(await c.reset("builtin-summarize")).toBe(true);
    expect(c.command("builtin-summarize")!.name).toBe("Summarize");
    c.openNew();
    c.editing!.form.name = "Gone";
    c.editing!.form.pendingTrigger = "gone";
    await c.save();
    const id = c.commands.find((x) => x.name === "Gone")!.id;
    expect(await c.remove(id)).toBe(true);
    expect(shell.named("delete_voice_command")).toEqual([{ commandId: id }]);
  });

  it("computes missing built-ins locally when the list fails", async () => {
    shell.answers.list_missing_builtin_commands = () => {
      throw "boom";
    };
    await c.start();
    expect(c.missing).toContain("builtin-save-note");
    expect(c.missing).not.toContain("builtin-summarize");
  });

  it("keeps the defaults being saved when settings arrive meanwhile", async () => {
    await c.start();
    let release!: () => void;
    shell.answers.save_settings = () => new Promise((r) => (release = () => r(null)));
    const pending = c.setDefault("command_default_delivery", "review_window");
    await settle();
    shell.emit("settings_updated", { ...structuredClone(stored), command_default_delivery: "instant_insert", voice_capture_search_engine: "bing" });
    expect(c.defaultDelivery).toBe("review_window");
    release();
    await pending;
    expect(shell.named("save_settings")[0].newConfig).toMatchObject({ command_default_delivery: "review_window" });
  });
});
