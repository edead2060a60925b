// Vite plugin: the Phosphor icons the interface names, taken from the
// bundled Iconify set at build time, each with its filled variant. Only the
// listed icons reach the output, and nothing is looked up over the network.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const VIRTUAL = "virtual:phosphor-icons";
const RESOLVED = "\0" + VIRTUAL;
const namesFile = fileURLToPath(new URL("../src/lib/icon-names.json", import.meta.url));

export function phosphorIcons() {
  return {
    name: "orvel-phosphor-icons",
    resolveId(id) {
      return id === VIRTUAL ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      this.addWatchFile(namesFile);
      const require = createRequire(import.meta.url);
      const set = JSON.parse(readFileSync(require.resolve("@iconify-json/ph/icons.json"), "utf8"));
      const names = JSON.parse(readFileSync(namesFile, "utf8"));
      const out = {};
      for (const base of names) {
        for (const name of [base, `${base}-fill`]) {
          const icon = set.icons[name];
          if (!icon) this.error(`Phosphor has no icon "${name}"`);
          out[name] = icon.body;
        }
      }
      return `export const size = ${set.width ?? 256};\nexport default ${JSON.stringify(out)};`;
    },
  };
}
