// Runs in every window before the page's body is parsed, so that the first
// frame already has the user's colours: sets the class "dark" or "light" on
// <html> as the interface store does (the stored choice under "theme"; "dark"
// when nothing is stored; the system's preference for any other value).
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
})();
