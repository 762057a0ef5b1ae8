// The one module of the front end that talks to the desktop shell, imported as
// `@/bridge`. Everything else in the front end calls the functions below and
// never touches the transport. Its parts, one concern each:
//
// - transport.ts: the object the shell injects, and the window label;
// - invoke.ts: calling a command; wire.ts: the arguments as the shell takes them;
// - answer.ts: the parse of an answer's text, big integers kept exact;
// - progressive.ts: a large query result handed over first rows first;
//   rowsText.ts: the text each row of a query result came in;
// - events.ts: listening and emitting; windows.ts and dialogs.ts: the shell's
//   windows and native dialogs;
// - errors.ts: the text of whatever a call rejected with.

export { parseAnswer } from './answer';
export {
  ask,
  confirm,
  message,
  openDialog,
  saveDialog,
  type MessageOptions,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from './dialogs';
export { errorText } from './errors';
export { emit, listen } from './events';
export { invoke } from './invoke';
export {
  dropRestOfRows,
  parseAnswerFirstRowsFirst,
  parsePiecesFirstRowsFirst,
  PieceRowSlices,
  restOfRows,
  RowSlices,
  ROWS_DROPPED,
  rowTurns,
} from './progressive';
export { rowTexts } from './rowsText';
export { currentWindowLabel, hasShell, NO_SHELL_ERROR, type ShellEvent, type ShellTransport } from './transport';
export { closeWindow, createWindow, focusWindow, listWindows, type ShellWindowInfo, type WindowOptions } from './windows';
export { toWire } from './wire';
