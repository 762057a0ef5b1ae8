// The place out of sight where the grid's warm-up (grid/warmUp.ts) draws: one
// hidden box, placed outside the window, whose size and layout are its own
// (contain: strict). It goes into the page before the main window's first
// frame and stays there, empty but for the moment of the warm-up.
//
// A box added to the page's body, or taken out again, has the body laid out
// anew, and the body's background is the whole window's: each of the
// warm-up's boxes had the window painted again, a whole picture each time,
// twice per box, shortly after the first frame. Inside the contained stage,
// what comes and goes changes nothing outside it.

export const WARM_UP_STAGE_ID = 'warm-up-stage';

/** The stage, made and added to the body if it is not in the page yet. */
export function warmUpStage(): HTMLElement {
  const found = document.getElementById(WARM_UP_STAGE_ID);
  if (found) return found;
  const stage = document.createElement('div');
  stage.id = WARM_UP_STAGE_ID;
  stage.setAttribute('aria-hidden', 'true');
  stage.inert = true;
  stage.style.cssText = 'position:fixed;left:-10000px;top:0;width:800px;height:300px;contain:strict;visibility:hidden;pointer-events:none';
  document.body.append(stage);
  return stage;
}
