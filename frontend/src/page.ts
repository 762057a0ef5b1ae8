// Entry of every window's page: its own style sheet (the design tokens and
// page frame) ahead of the application, which starts at once. The main
// window's first frame is the application's own welcome page: nothing is
// drawn before it that it would then have to replace (a static likeness of
// it cost the page a second layout and paint of the whole window, and the
// application waited for that frame before it was even fetched).
import './frame.css';
import './main';
