// The modes list, a mode's page and their dialogs.
// Imported by the pages that show them.
import { addPageTexts } from "../i18n";

export const modes = addPageTexts("modes", {
  en: {},
  fr: {},
  es: {},
  ar: {},
});
