// A table view and a result grid drawn once, out of sight, soon after the main
// window has started, so that the first table a session opens does not wait
// for the first run of their code.
//
// A page compiles a function the first time it is called, and the first run of
// code is its slowest; the first grid of a session also resolves the grid's
// styles and fonts for the first time. Together that made the first table open
// of a session take about twice as long as any later one. Drawn here, in a
// moment the page is idle, their code, styles and fonts are ready before a
// table is opened.
//
// Both are drawn in the application's context (its stores): the table view for
// no tab (it runs nothing then, and its grid says there is no result), the grid
// with a small result of its own, under a hidden box on the stage out of sight
// (grid/warmUpStage.ts), which takes no input and is not read out, and is taken
// down again after one frame: no store is changed, and nothing of it stays in
// the page but the empty stage.

import { h, render, type App, type VNode } from 'vue';
import type { RunResult } from '@/stores/query';
import { afterNextPaint } from '@/utils/firstPaint';
import DataGrid from '../DataGrid.vue';
import TableView from '../TableView.vue';
import { warmUpStage } from './warmUpStage';

/** The tab the warm-up's table view is for: none has this id. */
const NO_TAB = '';

/** The rows of the warm-up: one cell of each kind a grid shows differently. */
function sampleResult(): RunResult {
  const rows = Array.from({ length: 3 }, (_, i) => ({
    id: i + 1,
    name: i === 1 ? null : `name ${i + 1}`,
    price: i * 0.25,
    created: '2024-03-05 10:20:30',
    doc: { n: i },
  }));
  return {
    columns: ['id', 'name', 'price', 'created', 'doc'],
    columnTypes: ['INTEGER', 'TEXT', 'REAL', 'TIMESTAMP', 'JSON'],
    rows,
    affectedRows: 0,
    executionTimeMs: 1,
    primaryKeys: ['id'],
    tableName: 'warm_up',
    query: '',
  };
}

/** A frame this soon after the one before means the page had nothing else to do in between. */
const CALM_FRAME_MS = 25;

/**
 * Resolves once `count` frames in a row came each within CALM_FRAME_MS of the
 * one before (at once for 0), at the latest after `timeout` ms (a window that
 * draws no frames).
 */
function calmFrames(count: number, timeout: number): Promise<void> {
  if (count === 0) return Promise.resolve();
  return new Promise((resolve) => {
    let done = false;
    const stop = () => {
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(stop, timeout);
    let last = -1;
    let calm = 0;
    const frame = (time: number) => {
      if (done) return;
      calm = last >= 0 && time - last <= CALM_FRAME_MS ? calm + 1 : 0;
      last = time;
      if (calm >= count) stop();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/**
 * Resolves once the page is idle (at the latest after `timeout` ms); where the
 * page cannot tell (WebKit), once `frames` frames in a row came on time.
 */
function idle(timeout: number, frames: number): Promise<void> {
  if (typeof requestIdleCallback !== 'function') return calmFrames(frames, timeout);
  return new Promise((resolve) => requestIdleCallback(() => resolve(), { timeout }));
}

/** Draws `view` in `app`'s context on the stage for one frame and takes it down; resolves when it is gone. */
async function drawForAFrame(app: App, view: VNode): Promise<void> {
  const box = document.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.inert = true;
  box.style.cssText = 'width:800px;height:300px;visibility:hidden;pointer-events:none';
  warmUpStage().append(box);
  // The application's context: the view reads its stores as a table tab's does.
  view.appContext = app._context;
  try {
    render(view, box);
    await afterNextPaint();
    render(null, box);
  } finally {
    box.remove();
  }
}

/**
 * Draws a table view, then a grid with a few rows, in `app`'s context out of
 * sight, each for one frame and in an idle moment of its own (two short
 * stretches rather than one long), and takes them down. Where the page cannot
 * tell idle moments (WebKit), it starts once the window has drawn a few frames
 * on time (its start-up work done), and draws the grid right after the table
 * view. Draws nothing once a table view is in the page. Resolves when both are
 * gone.
 */
export async function warmUpGrid(app: App): Promise<void> {
  await idle(3000, 6);
  // A table opened meanwhile has run the code already.
  if (document.querySelector('[data-test="table-view"]')) return;
  await drawForAFrame(app, h(TableView, { tabId: NO_TAB }));
  await idle(3000, 0);
  await drawForAFrame(app, h(DataGrid, { tabId: NO_TAB, result: sampleResult() }));
}
