// The texts an AI tab builds around a generation: the request sent to the
// model (the prompt alone, or the prompt with the tab's current text as
// context), the time stamps put above a generated answer, the "Append" rule
// and the log lines. Pure functions, so every rule can be tested alone.

import type { AiSqlResult } from '@/types';

/** The two kinds of AI tab: SQL (with a result pane) and routine definition. */
export type AiTabKind = 'sql' | 'routine';

/** At most this many successful prompts are kept per tab. */
export const HISTORY_LIMIT = 20;

/**
 * The request text for prompt `prompt`: the prompt itself on an empty tab,
 * else the prompt with the tab's text and the previous prompt as context.
 * A text of blanks only is still sent as context: the user may mean it.
 */
export function requestText(kind: AiTabKind, prompt: string, content: string, history: readonly string[]): string {
  if (content === '') return prompt;
  const previous = history[0] ?? 'the previous query';
  const what = kind === 'sql' ? 'the current SQL' : 'the current routine definition';
  return `In the context of ${previous} and ${what} below:\n\n${content}\n\nUpdate it as follows: ${prompt}`;
}

/** The local time as the stamps show it. */
function localTime(now: Date): string {
  return now.toLocaleTimeString();
}

/** Generated SQL under its "-- AI Generated at …:" line. */
export function stampedSql(sql: string, now = new Date()): string {
  return `-- AI Generated at ${localTime(now)}:\n${sql}`;
}

/** A generated routine definition under its comment stamp. */
export function stampedRoutine(sql: string, now = new Date()): string {
  return `/* AI Generated at ${localTime(now)}: */\n${sql}`;
}

/** `content` with the stamped SQL appended after one blank line. */
export function appendedSql(content: string, sql: string, now = new Date()): string {
  const kept = content.replace(/\s+$/, '');
  return kept ? `${kept}\n\n${stampedSql(sql, now)}` : stampedSql(sql, now);
}

/** `history` with `prompt` in front, cut to HISTORY_LIMIT entries. */
export function withPrompt(history: readonly string[], prompt: string): string[] {
  return [prompt, ...history].slice(0, HISTORY_LIMIT);
}

/** Seconds with two decimals, as the status line and the log show them. */
export function seconds2(ms: number): string {
  return (ms / 1000).toFixed(2);
}

/** The log line of a success. */
export function successLine(kind: AiTabKind, r: AiSqlResult, pending: boolean): string {
  const figures = `${r.tokensIn} tokens in / ${r.tokensOut} out · ${seconds2(r.timeMs)}s · ${r.tableCount} tables (${r.model}).`;
  if (kind === 'routine') return `Routine generated. ${figures}`;
  return `SQL generated${pending ? ' — review and apply below' : ' and applied'}. ${figures}`;
}
