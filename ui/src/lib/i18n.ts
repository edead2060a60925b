// The interface's four languages: which one is active, the frame's and the
// overlay's texts, counted words and relative times.

export const LOCALES = ["en", "fr", "ar", "es"] as const;
export type Locale = (typeof LOCALES)[number];

export const LOCALE_NAMES: Record<Locale, string> = {
  en: "English",
  fr: "Français",
  ar: "العربية",
  es: "Español",
};

function asLocale(value: unknown): Locale | undefined {
  if (typeof value !== "string") return undefined;
  const v = value.trim().toLowerCase();
  return (LOCALES as readonly string[]).includes(v) ? (v as Locale) : undefined;
}

/** `ui_locale` when it names a known locale, else the browser's language, else "en". */
export function resolveLocale(uiLocale: unknown, browserLanguage?: string): Locale {
  const fromSettings = asLocale(uiLocale);
  if (fromSettings) return fromSettings;
  const fromBrowser = asLocale((browserLanguage ?? "").split("-")[0]);
  return fromBrowser ?? "en";
}

interface LangRoot {
  setAttribute(name: string, value: string): void;
}

export function applyLocale(root: LangRoot, locale: Locale): void {
  root.setAttribute("lang", locale);
  root.setAttribute("dir", locale === "ar" ? "rtl" : "ltr");
}

/** Plural forms: [one, other] for en/fr/es; [one, two, few (3–10), other] for ar. */
export type PluralForms = readonly [string, string] | readonly [string, string, string, string];

export function pluralIndex(locale: Locale, n: number): number {
  if (locale === "ar") {
    if (n === 1) return 0;
    if (n === 2) return 1;
    if (Number.isInteger(n) && n >= 3 && n <= 10) return 2;
    return 3;
  }
  return n === 1 ? 0 : 1;
}

type Texts = {
  words: PluralForms;
  sources: PluralForms;
  [key: string]: string | PluralForms;
};

const en: Texts = {
  "nav.capture": "Capture",
  "nav.library": "Library",
  "nav.home": "Overview",
  "nav.dictation": "Dictation",
  "nav.commands": "Commands",
  "nav.pill": "Pill",
  "nav.pill_linux": "Pill Applet",
  "nav.history": "History",
  "nav.notes": "Notes",
  "nav.dictionary": "Dictionary",
  "nav.snippets": "Snippets",
  "nav.settings": "Settings",
  "sync.syncing": "Syncing…",
  "sync.error": "Sync error",
  "sync.off": "Sync off",
  "sync.sign_in": "Sign in to sync",
  "sync.just_now": "Just now",
  "sync.never": "Never synced",
  "theme.light": "Light",
  "theme.dark": "Dark",
  "theme.auto": "Auto",
  "greeting.morning": "Good morning",
  "greeting.afternoon": "Good afternoon",
  "greeting.evening": "Good evening",
  "time.now": "Now",
  "time.min": "{n} min ago",
  "time.hr_one": "1 hr ago",
  "time.hr": "{n} hr ago",
  "time.day_one": "1 day ago",
  "time.day": "{n} d ago",
  "time.wk": "{n} wk ago",
  "time.mo": "{n} mo ago",
  "time.yr": "{n} yr ago",
  "overlay.listening": "Listening…",
  "overlay.starting": "Starting microphone",
  "overlay.short_press": "Hold longer to dictate",
  "overlay.cancelling": "Cancelling…",
  "overlay.transcribing": "Transcribing…",
  "overlay.improving": "Improving…",
  "overlay.still_working": "Still working…",
  "overlay.inserted": "Inserted",
  "overlay.copied": "Copied",
  "overlay.local_only": "Local only",
  "overlay.context_blocked": "Context blocked",
  "overlay.retry": "Retry",
  "overlay.dismiss": "Dismiss",
  "overlay.cancel": "Cancel",
  "overlay.paste": "Paste",
  words: ["{n} word", "{n} words"],
  sources: ["{n} source", "{n} sources"],
};

const fr: Texts = {
  "nav.capture": "Capture",
  "nav.library": "Bibliothèque",
  "nav.home": "Vue d’ensemble",
  "nav.dictation": "Dictée",
  "nav.commands": "Commandes",
  "nav.pill": "Pastille",
  "nav.pill_linux": "Applet pastille",
  "nav.history": "Historique",
  "nav.notes": "Notes",
  "nav.dictionary": "Dictionnaire",
  "nav.snippets": "Extraits",
  "nav.settings": "Réglages",
  "sync.syncing": "Synchronisation…",
  "sync.error": "Erreur de synchronisation",
  "sync.off": "Synchronisation désactivée",
  "sync.sign_in": "Connectez-vous pour synchroniser",
  "sync.just_now": "À l’instant",
  "sync.never": "Jamais synchronisé",
  "theme.light": "Clair",
  "theme.dark": "Sombre",
  "theme.auto": "Auto",
  "greeting.morning": "Bonjour",
  "greeting.afternoon": "Bon après-midi",
  "greeting.evening": "Bonsoir",
  "time.now": "Maintenant",
  "time.min": "il y a {n} min",
  "time.hr_one": "il y a 1 h",
  "time.hr": "il y a {n} h",
  "time.day_one": "il y a 1 jour",
  "time.day": "il y a {n} j",
  "time.wk": "il y a {n} sem.",
  "time.mo": "il y a {n} mois",
  "time.yr": "il y a {n} an(s)",
  "overlay.listening": "Écoute…",
  "overlay.starting": "Démarrage du micro",
  "overlay.short_press": "Maintenez plus longtemps pour dicter",
  "overlay.cancelling": "Annulation…",
  "overlay.transcribing": "Transcription…",
  "overlay.improving": "Amélioration…",
  "overlay.still_working": "Toujours en cours…",
  "overlay.inserted": "Inséré",
  "overlay.copied": "Copié",
  "overlay.local_only": "Local uniquement",
  "overlay.context_blocked": "Contexte bloqué",
  "overlay.retry": "Réessayer",
  "overlay.dismiss": "Fermer",
  "overlay.cancel": "Annuler",
  "overlay.paste": "Coller",
  words: ["{n} mot", "{n} mots"],
  sources: ["{n} source", "{n} sources"],
};

const es: Texts = {
  "nav.capture": "Captura",
  "nav.library": "Biblioteca",
  "nav.home": "Resumen",
  "nav.dictation": "Dictado",
  "nav.commands": "Comandos",
  "nav.pill": "Píldora",
  "nav.pill_linux": "Applet de píldora",
  "nav.history": "Historial",
  "nav.notes": "Notas",
  "nav.dictionary": "Diccionario",
  "nav.snippets": "Fragmentos",
  "nav.settings": "Ajustes",
  "sync.syncing": "Sincronizando…",
  "sync.error": "Error de sincronización",
  "sync.off": "Sincronización desactivada",
  "sync.sign_in": "Inicia sesión para sincronizar",
  "sync.just_now": "Justo ahora",
  "sync.never": "Nunca sincronizado",
  "theme.light": "Claro",
  "theme.dark": "Oscuro",
  "theme.auto": "Auto",
  "greeting.morning": "Buenos días",
  "greeting.afternoon": "Buenas tardes",
  "greeting.evening": "Buenas noches",
  "time.now": "Ahora",
  "time.min": "hace {n} min",
  "time.hr_one": "hace 1 h",
  "time.hr": "hace {n} h",
  "time.day_one": "hace 1 día",
  "time.day": "hace {n} d",
  "time.wk": "hace {n} sem",
  "time.mo": "hace {n} m",
  "time.yr": "hace {n} a",
  "overlay.listening": "Escuchando…",
  "overlay.starting": "Iniciando micrófono",
  "overlay.short_press": "Mantén pulsado más tiempo para dictar",
  "overlay.cancelling": "Cancelando…",
  "overlay.transcribing": "Transcribiendo…",
  "overlay.improving": "Mejorando…",
  "overlay.still_working": "Sigue trabajando…",
  "overlay.inserted": "Insertado",
  "overlay.copied": "Copiado",
  "overlay.local_only": "Solo local",
  "overlay.context_blocked": "Contexto bloqueado",
  "overlay.retry": "Reintentar",
  "overlay.dismiss": "Descartar",
  "overlay.cancel": "Cancelar",
  "overlay.paste": "Pegar",
  words: ["{n} palabra", "{n} palabras"],
  sources: ["{n} fuente", "{n} fuentes"],
};

const ar: Texts = {
  "nav.capture": "الالتقاط",
  "nav.library": "المكتبة",
  "nav.home": "نظرة عامة",
  "nav.dictation": "الإملاء",
  "nav.commands": "الأوامر",
  "nav.pill": "الكبسولة",
  "nav.pill_linux": "تطبيق الكبسولة",
  "nav.history": "السجل",
  "nav.notes": "الملاحظات",
  "nav.dictionary": "القاموس",
  "nav.snippets": "المقتطفات",
  "nav.settings": "الإعدادات",
  "sync.syncing": "جارٍ المزامنة…",
  "sync.error": "خطأ في المزامنة",
  "sync.off": "المزامنة متوقفة",
  "sync.sign_in": "سجّل الدخول للمزامنة",
  "sync.just_now": "الآن",
  "sync.never": "لم تتم المزامنة قط",
  "theme.light": "فاتح",
  "theme.dark": "داكن",
  "theme.auto": "تلقائي",
  "greeting.morning": "صباح الخير",
  "greeting.afternoon": "مساء الخير",
  "greeting.evening": "مساء الخير",
  "time.now": "الآن",
  "time.min": "منذ {n} دقيقة",
  "time.hr_one": "منذ ساعة",
  "time.hr": "منذ {n} ساعة",
  "time.day_one": "منذ يوم",
  "time.day": "منذ {n} يوم",
  "time.wk": "منذ {n} أسبوع",
  "time.mo": "منذ {n} شهر",
  "time.yr": "منذ {n} سنة",
  "overlay.listening": "جارٍ الاستماع…",
  "overlay.starting": "جارٍ تشغيل الميكروفون",
  "overlay.short_press": "اضغط مطولًا للإملاء",
  "overlay.cancelling": "جارٍ الإلغاء…",
  "overlay.transcribing": "جارٍ النسخ…",
  "overlay.improving": "جارٍ التحسين…",
  "overlay.still_working": "ما زال العمل جاريًا…",
  "overlay.inserted": "تم الإدراج",
  "overlay.copied": "تم النسخ",
  "overlay.local_only": "محلي فقط",
  "overlay.context_blocked": "السياق محظور",
  "overlay.retry": "إعادة المحاولة",
  "overlay.dismiss": "إغلاق",
  "overlay.cancel": "إلغاء",
  "overlay.paste": "لصق",
  words: ["كلمة واحدة", "كلمتان", "{n} كلمات", "{n} كلمة"],
  sources: ["مصدر واحد", "مصدران", "{n} مصادر", "{n} مصدر"],
};

export const TABLES: Record<Locale, Texts> = { en, fr, ar, es };

function fill(template: string, n: number): string {
  return template.replace("{n}", String(n));
}

/** A text of the active table, English when the key is missing. */
export function t(locale: Locale, key: string): string {
  const value = TABLES[locale][key] ?? en[key];
  return typeof value === "string" ? value : key;
}

export function countText(locale: Locale, kind: "words" | "sources", n: number): string {
  const forms = TABLES[locale][kind];
  return fill(forms[Math.min(pluralIndex(locale, n), forms.length - 1)], n);
}

/** "Now", "<n> min ago", … from the age of a moment; counts are rounded. */
export function relativeTime(then: Date | number, now: Date | number, locale: Locale = "en"): string {
  const seconds = (Number(now) - Number(then)) / 1000;
  if (!(seconds >= 45)) return t(locale, "time.now");
  const minutes = seconds / 60;
  if (minutes < 60) return fill(t(locale, "time.min"), Math.round(minutes));
  const hours = minutes / 60;
  if (hours < 24) {
    const n = Math.round(hours);
    return n === 1 ? t(locale, "time.hr_one") : fill(t(locale, "time.hr"), n);
  }
  const days = hours / 24;
  if (days < 7) {
    const n = Math.round(days);
    return n === 1 ? t(locale, "time.day_one") : fill(t(locale, "time.day"), n);
  }
  const weeks = days / 7;
  if (weeks < 5) return fill(t(locale, "time.wk"), Math.round(weeks));
  const months = days / 30;
  if (months < 12) return fill(t(locale, "time.mo"), Math.round(months));
  return fill(t(locale, "time.yr"), Math.round(days / 365));
}
