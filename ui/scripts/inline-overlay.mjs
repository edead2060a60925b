// Writes overlay.html with the overlay's classic script and styles inline.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const outDir = process.env.ORVEL_UI_OUT_DIR ?? "dist";
const template = readFileSync("src/overlay/overlay.html", "utf8");
const js = readFileSync(join(outDir, "overlay-iife.js"), "utf8");
const css = readFileSync(join(outDir, "overlay-iife.css"), "utf8");

// "</script" inside the code would end the inline element early.
const safeJs = js.replace(/<\/script/gi, "<\\/script");
const safeCss = css.replace(/<\/style/gi, "<\\/style");
const html = template
  .replace("<!--overlay-css-->", () => `<style>${safeCss}</style>`)
  .replace("<!--overlay-js-->", () => `<script>${safeJs}</script>`);
if (html === template) throw new Error("overlay template has no placeholders");
writeFileSync(join(outDir, "overlay.html"), html);
