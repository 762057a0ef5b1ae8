// The type-matrix suite (tests/matrix): the grid's own display and edit rules
// run against real servers through build/tarnwick-invoke and are held against
// each engine's own client. Run by scripts/e2e/type-matrix.sh with the test
// servers of ./test.sh up; an engine without a server skips.
import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { fileURLToPath, URL } from 'node:url';

export default defineConfig({
  plugins: [vue()],
  define: { __APP_VERSION__: JSON.stringify('matrix') },
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  test: {
    environment: 'happy-dom',
    include: ['tests/matrix/**/*.test.ts'],
    setupFiles: ['tests/unit/setup.ts'],
    testTimeout: 120000,
    hookTimeout: 120000,
    // The files share the test servers; one at a time keeps each file's
    // statements from waiting on another's locks.
    fileParallelism: false,
  },
});
