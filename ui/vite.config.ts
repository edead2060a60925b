import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The main window's document. The output goes where the native build asks
// (its build tree), so a source checkout never holds generated files.
const outDir = process.env.ORVEL_UI_OUT_DIR ?? "dist";

export default defineConfig({
  base: "./",
  plugins: [svelte()],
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
        manualChunks(id) {
          // The bridge and the stores shared with the overlay code.
          if (id.includes("/src/lib/")) return "overlayPayload";
          return undefined;
        },
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
  },
});
