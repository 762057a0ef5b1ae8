// The AI settings' side of the back end: the model files on this machine, the
// Ollama test and the models folder.

import { listLocalModels, openModelsDirectory, testOllamaConnection } from '@/commands';

/** The names of the model files in the models folder ([] when the answer is not a list). */
export async function listModelFiles(): Promise<string[]> {
  const list = await listLocalModels();
  return Array.isArray(list) ? list : [];
}

/** Asks the Ollama server at `url` for its models; rejects with why it could not. */
export async function testOllama(url: string): Promise<string[]> {
  const names = await testOllamaConnection({ url });
  return Array.isArray(names) ? names : [];
}

/** Shows the models folder in the desktop's file manager. */
export async function openModelsFolder(): Promise<void> {
  await openModelsDirectory();
}
