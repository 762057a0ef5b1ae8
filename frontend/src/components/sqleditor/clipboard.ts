// Reading the clipboard for the SQL editor's own right-click menu. The read can
// be refused, and some platforms hold it open without answering; after 1.5 s
// the menu treats the clipboard as unreadable instead of waiting for ever.

const CLIPBOARD_WAIT_MS = 1500;

/** The clipboard text; `readable` false when refused or when the read did not answer in time. */
export async function readClipboard(): Promise<{ readable: boolean; text: string }> {
  try {
    const read = navigator.clipboard?.readText?.();
    if (read === undefined) throw new Error('no clipboard access');
    const text = await Promise.race([
      read,
      new Promise<never>((_, reject) => setTimeout(() => reject(new Error('clipboard read timed out')), CLIPBOARD_WAIT_MS)),
    ]);
    return { readable: true, text: text ?? '' };
  } catch (err) {
    console.warn('Clipboard read failed:', err);
    return { readable: false, text: '' };
  }
}
