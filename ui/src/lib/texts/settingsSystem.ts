// Settings: Privacy, Diagnostics, Advanced and About.
// Imported by the pages that show them.
import { addPageTexts } from "../i18n";

export const settingsSystem = addPageTexts("settingsSystem", {
  en: {},
  fr: {},
  es: {},
  ar: {},
});
