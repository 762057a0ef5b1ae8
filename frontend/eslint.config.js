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
    // Rules that read the types (tsconfig.json's project): a promise nobody
    // awaits loses its failure, and one handed where a plain callback is
    // expected (an event handler, a forEach) is not waited for at all. A
    // call meant to run on its own is marked with `void` and handles its
    // errors itself.
    files: ['src/**/*.ts', 'src/**/*.vue', 'tests/**/*.ts', 'vite.config.ts', 'vitest.matrix.config.ts'],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname, extraFileExtensions: ['.vue'] },
    },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
    },
  },
  {
    // Components and views do not talk to the back end themselves: a command
    // call (@/commands, the bridge's invoke), a listen or emit on the shell's
    // event channel, and the shell's window commands go through the store that
    // owns the state (src/stores) or a composable (src/composables), and the
    // component calls that. Type-only imports of the command records stay
    // allowed, and so does the rest of the bridge: errorText, parseAnswer and
    // the window label are no calls, and the dialogs (confirm, message,
    // openDialog, saveDialog) are the window's own boxes. Relative paths to
    // either module, and the bridge's inner modules, are refused alike. The
    // editor's panels (src/editor) are components too.
    files: ['src/components/**', 'src/views/**', 'src/editor/**'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          paths: [
            {
              name: '@/commands',
              message: 'Call the command through a store or a composable.',
              allowTypeImports: true,
            },
            {
              name: '@/bridge',
              importNames: ['invoke', 'listen', 'emit', 'createWindow', 'listWindows', 'focusWindow', 'closeWindow'],
              message: 'Reach the back end and its events through a store or a composable.',
            },
          ],
          patterns: [
            {
              regex: '^(\\.\\.?/(.*/)?(commands|bridge)(/.*)?|@/bridge/.+)$',
              message: 'Import the bridge and the commands as @/bridge and @/commands (and call them from a store or a composable).',
              allowTypeImports: true,
            },
          ],
        },
      ],
    },
  },
  {
    // Stores own the state and the calls; components, views and the editor
    // show it. A store that imports one of them ties the state to a way of
    // showing it (and loads that view, Monaco with the editor, wherever the
    // store is used): what both need lives in src/utils. An import() at first
    // use is refused alike: it loads the same files, only later. (The
    // selector spells "/" as \x2F: a regular expression in a selector cannot
    // hold one.)
    files: ['src/stores/**'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: 'ImportExpression[source.value=/^(@\\x2F|(\\.\\.\\x2F)+)(components|views|editor)(\\x2F|$)/]',
          message: 'A store imports no component, view or editor file: move what both need to src/utils.',
        },
      ],
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '^(@/|(\\.\\./)+)(components|views|editor)(/.*)?$',
              message: 'A store imports no component, view or editor file: move what both need to src/utils.',
            },
          ],
        },
      ],
    },
  },
  {
    // The ground the rest stands on, as the back end's lower layers are: the
    // wire types, the bridge, the command functions, the table of kinds and
    // the helpers import no store, composable, component, view or editor
    // file, so that each of those can use them without a cycle.
    files: ['src/types/**', 'src/bridge/**', 'src/utils/**', 'src/sql/**', 'src/engines.ts', 'src/commands.ts'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '^(@/|(\\.\\./)+)(stores|composables|components|views|editor)(/.*)?$',
              message: 'The ground layer imports no store, composable, component, view or editor file.',
            },
          ],
        },
      ],
    },
  },
  {
    files: ['e2e/**/*.mjs', 'vite.config.ts', 'vitest.matrix.config.ts', 'eslint.config.js', 'tests/matrix/**/*.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
  prettier,
);
