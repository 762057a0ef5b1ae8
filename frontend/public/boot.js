// Runs in every window before the page's body is parsed, so that the first
// frame already has the user's colours: sets the class "dark" or "light" on
// <html> as the interface store does (the stored choice under "theme"; "dark"
// when nothing is stored; the system's preference for any other value), and
// marks the page of the main window ("/") with "boot-main", which shows the
// stand-in of its first frame until the application has mounted, with the
// class "boot-view-<mode>" for the sidebar's stored view mode (as the sidebar
// reads it: "flat" when none is stored, "dbtype" for an unknown one).
(function () {
  var root = document.documentElement;
  function stored(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (err) {
      return null;
    }
  }
  var theme = stored('theme') || 'dark';
  var dark = theme === 'dark';
  if (theme !== 'dark' && theme !== 'light') {
    dark = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
  }
  root.classList.toggle('dark', dark);
  root.classList.toggle('light', !dark);
  if (window.location.pathname !== '/') return;
  var mode = stored('sidebar-view-mode') || 'flat';
  if (['flat', 'product', 'environment', 'dbtype'].indexOf(mode) < 0) mode = 'dbtype';
  root.classList.add('boot-main', 'boot-view-' + mode);
})();
