import { describe, expect, it } from "vitest";
import { keyBadge, modelCount, progressText, testStateText, uninstallQuestion } from "./models";

describe("the AI & Models tab's texts in each language", () => {
  it.each([
    ["en", 1, "1 model"],
    ["en", 4, "4 models"],
    ["fr", 1, "1 modèle"],
    ["es", 3, "3 modelos"],
    // Arabic: one, two, three to ten, and more each have their own form.
    ["ar", 1, "نموذج واحد"],
    ["ar", 2, "نموذجان"],
    ["ar", 3, "3 نماذج"],
    ["ar", 11, "11 نموذج"],
  ] as const)("%s: %d models read %s", (locale, n, text) => expect(modelCount(n, locale)).toBe(text));

  it("asks before an uninstall with the count of models in the way", () => {
    expect(uninstallQuestion(0)).toBe("Uninstall this runtime?");
    expect(uninstallQuestion(1)).toBe("Uninstall this runtime? You must remove 1 model first.");
    expect(uninstallQuestion(3)).toBe("Uninstall this runtime? You must remove 3 models first.");
    expect(uninstallQuestion(2, "ar")).toBe("إلغاء تثبيت هذا المحرك؟ يجب أن تزيل نموذجين أولًا.");
    expect(uninstallQuestion(0, "fr")).toBe("Désinstaller ce moteur ?");
  });

  it("writes progress with the language's percent sign", () => {
    const p = { percent: 42.4, downloaded: 10 * 1024 ** 2, total: 100 * 1024 ** 2 };
    expect(progressText(p)).toBe("42% · 10 MB of 100 MB");
    expect(progressText(p, "fr")).toBe("42\u00a0% · 10 MB sur 100 MB");
    expect(progressText({ percent: null, downloaded: 0, total: null }, "es")).toBe("Iniciando…");
  });

  it("names the key's state and the provider in it", () => {
    expect(keyBadge({ kind: "unreachable" } as never, "Groq").label).toBe("Can't reach Groq");
    expect(keyBadge({ kind: "unreachable" } as never, "Groq", "es").label).toBe("No se puede contactar con Groq");
    expect(testStateText({ kind: "valid" }, "ar")).toBe("يبدو المفتاح صالحًا.");
    // The service's own sentence is kept as it came.
    expect(testStateText({ kind: "error", text: "Groq refused this key." }, "fr")).toBe("Groq refused this key.");
  });
});
