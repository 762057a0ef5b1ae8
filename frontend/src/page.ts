// Entry of every window's page: its own style sheets (the design tokens and
// page frame, the stand-in of the main window's first frame) and, behind
// them, the application. The main window's page asks for the application's
// code and component styles only once the stand-in is on the screen: fetched
// and compiled sooner, they held that first frame back by a few hundredths
// of a second. Every other window has no stand-in and loads it at once.
import './frame.css';
import './standin.css';
import { afterNextPaint } from './utils/firstPaint';

const load = () => import('./main');
if (document.documentElement.classList.contains('boot-main')) void afterNextPaint().then(load);
else void load();
