// Every stored HTML passes here before it reaches the page: scripts, event
// handlers, frames, styles and script URLs are dropped, text is kept.
import DOMPurify from "dompurify";

const ALLOWED_TAGS = [
  "p", "br", "strong", "b", "em", "i", "u", "s", "mark", "code", "pre", "blockquote", "hr",
  "h1", "h2", "h3", "ul", "ol", "li", "a", "span", "div", "label",
];
const ALLOWED_ATTR = ["href", "target", "rel", "data-type", "data-checked"];

let hooked = false;

function purifier() {
  if (!hooked) {
    // Links open outside the page and never carry the opener.
    DOMPurify.addHook("afterSanitizeAttributes", (node) => {
      if (node.nodeName === "A") {
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer nofollow");
      }
    });
    hooked = true;
  }
  return DOMPurify;
}

/** Safe HTML for rendering stored note or entry content. */
export function sanitizeHtml(html: string | null | undefined): string {
  return purifier().sanitize(html ?? "", {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: true,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
  }) as string;
}

/** The HTML's text: tags removed, entities read, whitespace collapsed. */
export function htmlText(html: string | null | undefined): string {
  const s = (html ?? "")
    .replace(/<(script|style)[^>]*>[\s\S]*?<\/\1>/gi, " ")
    .replace(/<br\s*\/?>/gi, " ")
    .replace(/<\/(p|div|li|h[1-6]|blockquote|pre)>/gi, " ")
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&");
  return s.replace(/\s+/g, " ").trim();
}
