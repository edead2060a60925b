import { describe, expect, it } from "vitest";
import { keyLinkText, modelLanguages, progressLine, stepHeader, textOnlyNote, tryStateText } from "../src/main/onboarding/logic";
import { percentText } from "../src/lib/i18n";
import { downloadErrorSentence, keyCheckOutcome } from "../src/lib/userErrors";

describe("the wizard's texts in the page's language", () => {
  it.each([
    ["en", 3, "Step 4 of 5: Engine"],
    ["fr", 3, "Étape 4 sur 5 : Moteur"],
    ["es", 0, "Paso 1 de 5: Bienvenida"],
    ["ar", 4, "الخطوة 5 من 5: التجربة"],
  ] as const)("the %s header of step %i reads %s", (locale, index, text) => expect(stepHeader(index, locale)).toBe(text));

  it("names the provider in each language and keeps the English article rule", () => {
    expect(keyLinkText("OpenAI")).toBe("Get an OpenAI key →");
    expect(keyLinkText("OpenAI", "fr")).toBe("Obtenir une clé OpenAI →");
    expect(textOnlyNote("Anthropic", "es")).toContain("Anthropic pule el texto");
  });

  it("words an overlay state in the language and passes the program's own message through", () => {
    expect(tryStateText({ kind: "Listening" }, "fr")).toEqual({ phase: "listening", text: "Écoute… relâchez pour terminer" });
    expect(tryStateText({ kind: "Error" }, "ar")?.text).toBe("الإملاء غير جاهز.");
    expect(tryStateText({ kind: "Error", message: "Mic busy." }, "ar")?.text).toBe("Mic busy.");
  });

  it("writes the progress with the language's percent and keeps byte sizes", () => {
    expect(progressLine("en", { percent: 42.4, downloaded: 12 * 1024 ** 2, total: 150 * 1024 ** 2 })).toBe("42% · 12 MB of 150 MB");
    expect(progressLine("fr", { percent: 42, downloaded: 12 * 1024 ** 2, total: null })).toBe(`${percentText("fr", 42)} · 12 MB`);
    expect(progressLine("es", { percent: null, downloaded: 0, total: null })).toBe("Iniciando…");
  });

  it("translates a model's language words but keeps the codes", () => {
    expect(modelLanguages("es", "English only")).toBe("Solo inglés");
    expect(modelLanguages("ar", "EN, ZH, JA, KO, YUE")).toBe("EN, ZH, JA, KO, YUE");
  });

  it("gives the download and key-check sentences in the language with their numbers", () => {
    expect(downloadErrorSentence("API returned 503", "fr")).toBe(
      "Le serveur de téléchargement a eu un problème (erreur 503). Réessayez dans quelques minutes.",
    );
    expect(keyCheckOutcome("Groq", { error: "API returned 401 Unauthorized" }, "es")).toEqual({
      kind: "refused",
      text: "Groq rechazó esta clave. Comprueba que la copiaste entera, o crea una clave nueva.",
    });
    expect(keyCheckOutcome(" ", { value: false }, "fr").text).toMatch(/^Le fournisseur n’a pas accepté/);
  });
});
