// The account page, its sign-in panel and restore dialog; the pill applet page; the history detail page.
// Imported by the pages that show them.
import { addPageTexts } from "../i18n";

export const account = addPageTexts("account", {
  en: {},
  fr: {},
  es: {},
  ar: {},
});
