// A stand-in for the code editor module: records the editors created and the
// values and languages they were given.
import { vi } from 'vitest';

export const created: { options: Record<string, unknown>; model: { value: string; language: string } }[] = [];

export const monaco = {
  editor: {
    create: vi.fn((_el: HTMLElement, options: Record<string, unknown>) => {
      const model = {
        value: String(options.value ?? ''),
        language: String(options.language ?? ''),
        setValue(v: string) {
          model.value = v;
        },
      };
      created.push({ options, model });
      return { getModel: () => model, dispose: vi.fn() };
    }),
    setModelLanguage: vi.fn((model: { language: string }, language: string) => {
      model.language = language;
    }),
  },
};

export function editorTheme(resolved: string) {
  return resolved === 'light' ? 'vs' : 'vs-dark';
}
