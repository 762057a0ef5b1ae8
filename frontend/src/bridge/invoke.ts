// Calling a back-end command: the arguments go out as plain JSON, the answer
// comes back parsed (large query results first rows first, on request), and a
// failure rejects with the back end's error text.

import { parseAnswer } from './answer';
import { errorText } from './errors';
import { firstTurn, handOverTurn, parseAnswerFirstRowsFirst, parsePiecesFirstRowsFirst, PROGRESSIVE_FROM } from './progressive';
import { transport } from './transport';
import { toWire } from './wire';

/**
 * Invokes a back-end command (or a "plugin:name|command") with one object of
 * arguments and resolves with the parsed answer. Rejects with the error text as a
 * string, as the back end wrote it. With `firstRowsFirst` a large query result
 * may come with its first rows only; `restOfRows` then gives the whole list.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: { firstRowsFirst?: boolean } = {},
): Promise<T> {
  // Always a plain copy: store records are reactive proxies, which a structured
  // transport (the WebKit message handler) cannot clone.
  const wireArgs = toWire(args) as Record<string, unknown>;
  const shell = transport();
  if (options.firstRowsFirst && typeof shell.invokePieces === 'function') {
    let pieces: string[];
    try {
      pieces = await shell.invokePieces(cmd, wireArgs);
    } catch (err) {
      throw errorText(err);
    }
    if (!Array.isArray(pieces)) return pieces as T;
    let total = 0;
    for (const p of pieces) total += p.length;
    if (total < PROGRESSIVE_FROM) return parsePiecesFirstRowsFirst<T>(pieces);
    await firstTurn();
    const result = parsePiecesFirstRowsFirst<T>(pieces);
    await handOverTurn();
    return result;
  }
  let text: string;
  try {
    text = await shell.invoke(cmd, wireArgs);
  } catch (err) {
    throw errorText(err);
  }
  // A transport may hand back an already parsed value; accept it as it is.
  if (typeof text !== 'string') return text as T;
  if (!options.firstRowsFirst) return parseAnswer<T>(text);
  if (text.length < PROGRESSIVE_FROM) return parseAnswerFirstRowsFirst<T>(text);
  await firstTurn();
  const result = parseAnswerFirstRowsFirst<T>(text);
  await handOverTurn();
  return result;
}
