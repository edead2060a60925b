// The voice commands page and its editor.
// Imported by the pages that show them.
import { addPageTexts } from "../i18n";

export const commands = addPageTexts("commands", {
  en: {},
  fr: {},
  es: {},
  ar: {},
});
