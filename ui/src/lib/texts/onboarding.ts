// The first-run wizard.
// Imported by the pages that show them.
import { addPageTexts } from "../i18n";

export const onboarding = addPageTexts("onboarding", {
  en: {},
  fr: {},
  es: {},
  ar: {},
});
