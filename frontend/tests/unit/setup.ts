// happy-dom has no blocking boxes; give the tests stubs they can spy on.
if (typeof window.confirm !== 'function') window.confirm = () => true;
if (typeof window.alert !== 'function') window.alert = () => undefined;

// The stores log every step and failure to the console, as they should in a
// window; in the test run that is noise around the summary. VERBOSE=1 keeps it.
if (!process.env.VERBOSE) {
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) console[level] = () => undefined;
}
