// Notes, the note editor, the dictionary and snippets.
// Imported by the pages that show them.
import { addPageTexts } from "../i18n";

export const library = addPageTexts("library", {
  en: {},
  fr: {},
  es: {},
  ar: {},
});
