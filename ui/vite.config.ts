import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { phosphorIcons } from "./scripts/phosphor-icons.mjs";

// The main window's document. The output goes where the native build asks
// (its build tree), so a source checkout never holds generated files.
const outDir = process.env.ORVEL_UI_OUT_DIR ?? "dist";

export default defineConfig({
  base: "./",
  plugins: [svelte(), phosphorIcons()],
  build: {
    outDir,
    emptyOutDir: true,
    target: "es2022",
    // Fonts and images stay separate files: the asset table serves them.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { main: "index.html" },
      output: {
        // The two fonts under names that say which face they hold.
        assetFileNames(info) {
          const name = info.names?.[0] ?? "";
          if (name.endsWith(".woff2") && name.includes("fraunces")) return "assets/fraunces-normal-540-[hash][extname]";
          if (name.endsWith(".woff2") && name.includes("source-sans-3"))
            return "assets/source-sans-3-normal-400-[hash][extname]";
          return "assets/[name]-[hash][extname]";
        },
        manualChunks(id) {
          // The bridge, the stores and the shared styles (tokens, fonts).
          if (id.includes("/src/lib/") || id.includes("/src/styles/")) return "overlayPayload";
          return undefined;
        },
      },
    },
  },
  server: { port: 5173, strictPort: true },
  // Component tests mount the pages as the browser build does.
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
  test: {
    include: ["test/**/*.test.ts", "src/**/*.test.ts"],
    environment: "node",
  },
});
