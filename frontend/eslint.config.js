// Lint rules of the front end: the recommended JavaScript, TypeScript and
// Vue sets, with formatting left to Prettier.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import vue from 'eslint-plugin-vue';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**', 'public/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: { ...globals.browser }, ecmaVersion: 2022, sourceType: 'module' },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // Names such as Sidebar or Tabs are the app's own components, not HTML's.
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    // TypeScript checks names itself (globals declared in env.d.ts included).
    files: ['**/*.ts', '**/*.vue'],
    rules: { 'no-undef': 'off' },
  },
  {
    files: ['e2e/**/*.mjs', 'vite.config.ts', 'vitest.matrix.config.ts', 'eslint.config.js', 'tests/matrix/**/*.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
  prettier,
);
