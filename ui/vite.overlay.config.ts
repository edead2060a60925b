import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { phosphorIcons } from "./scripts/phosphor-icons.mjs";

// The overlay's code as one classic script with its styles (fonts inlined),
// which scripts/inline-overlay.mjs then places inside overlay.html so the
// overlay paints without a further request.
const outDir = process.env.ORVEL_UI_OUT_DIR ?? "dist";

export default defineConfig({
  plugins: [svelte({ emitCss: true }), phosphorIcons()],
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    outDir,
    emptyOutDir: false,
    target: "es2022",
    assetsInlineLimit: 100_000_000,
    cssCodeSplit: false,
    lib: {
      entry: "src/overlay/main.ts",
      name: "OrvelOverlay",
      formats: ["iife"],
      fileName: () => "overlay-iife.js",
      cssFileName: "overlay-iife",
    },
  },
});
