// Build and unit-test configuration of the Tarnwick front end. The build goes to
// dist/ with absolute asset URLs, so that deep routes such as /settings/x still
// load /assets/...; the shell embeds that folder in the executable.
// A lazily loaded chunk is fetched by its import alone, without a
// <link rel="modulepreload"> ahead of it: while the desktop window kept no
// memory cache, a preloaded chunk (the 4 MB code editor among them) was
// fetched, unpacked and sent twice. Its style sheets still load before it.
import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import type { Plugin } from 'vite';
import { readFileSync } from 'node:fs';
import { fileURLToPath, URL } from 'node:url';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string };

const appVersionInPage: Plugin = {
  name: 'app-version-in-page',
  transformIndexHtml: (html) => html.replaceAll('%APP_VERSION%', pkg.version),
};

export default defineConfig({
  plugins: [vue(), appVersionInPage],
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  base: '/',
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  server: { port: 1424, strictPort: true, host: '127.0.0.1' },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 2000, modulePreload: false },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts'],
    setupFiles: ['tests/unit/setup.ts'],
    restoreMocks: true,
    // Generous: a loaded two-core machine mounts the whole main view slowly.
    testTimeout: 30000,
    // Worker threads start and load modules in half the time of processes.
    pool: 'threads',
  },
});
