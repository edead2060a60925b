// Settings: the page, General, Voice Input, AI & Models and the shared parts.
// Imported by the pages that show them.
import { addPageTexts } from "../i18n";

export const settings = addPageTexts("settings", {
  en: {},
  fr: {},
  es: {},
  ar: {},
});
