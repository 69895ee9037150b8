import { defineConfig } from "vite";

// Plain Vite with its built-in JSX transform pointed at Preact; no framework plugin needed.
export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    chunkSizeWarningLimit: 400,
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
