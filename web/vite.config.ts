import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Two pages: the main window ("/index.html") and the recording overlay ("/src/overlay/index.html").
// Every reference is an absolute path so it resolves against the page scheme's root from either page.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    target: "safari15",
    // The pages come from the program itself, where a preload hint only fetches the shared chunk twice.
    modulePreload: false,
    rollupOptions: {
      input: {
        main: resolve(__dirname, "index.html"),
        overlay: resolve(__dirname, "src/overlay/index.html"),
      },
    },
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
