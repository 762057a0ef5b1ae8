// Source of the page-side bridge for both transports.
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tw::shell {

namespace {

// Builds the page bridge as one JavaScript text by filling named placeholders in a core template
// with a set-up snippet chosen per transport. In the page, the core turns arguments into JSON and
// a failed call into a string, keeps the listener map, and passes each call to the `send` that the
// snippet assigned; `listen` first waits for the snippet's `ready`. The snippets bring
// placeholders of their own, so the order of replacements matters. The core returns at once when
// the bridge object already exists, and installs it frozen as its last act.
std::string js_string(const std::string& s) { return nlohmann::json(s).dump(); }

// Works in place and resumes the search after the inserted text, so a `to` that contains `from`
// cannot loop. Text inserted by one call is still scanned by the next, which is how a snippet's
// own placeholders get filled. `from` must not be empty: it would match at every position without
// end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

// The core. Placeholders: @LABEL@ (an expression), @TRANSPORT@, @SETUP@
// (statements defining `send(cmd, argsText, inPieces)` and `ready()`), @EXTRA@.
constexpr const char* kCore = R"JS((function () {
  'use strict';
  if (window.__TARNWICK__) return;
  var listeners = new Map();
  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }
  var send, ready;
  @SETUP@
  var LABEL = @LABEL@;
  function call(cmd, args, inPieces) {
    var text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject('invalid args: ' + errText(e));
    }
    if (text === undefined) text = '{}';
    return send(String(cmd), text, inPieces).then(null, function (e) { throw errText(e); });
  }
  function invoke(cmd, args) {
    return call(cmd, args, false).then(function (t) { return String(t); });
  }
  function deliver(text) {
    var msg;
    try { msg = typeof text === 'string' ? JSON.parse(text) : text; } catch (e) { return; }
    listeners.forEach(function (l, id) {
      if (l.event !== msg.event) return;
      try {
        l.cb({ event: msg.event, payload: msg.payload, windowLabel: msg.windowLabel, id: id });
      } catch (e) {
        console.error('[Bridge] event listener failed:', e);
      }
    });
  }
  function listen(event, cb) {
    return ready().then(function () {
      return invoke('plugin:event|listen', { event: event });
    }).then(function (t) {
      var id = JSON.parse(t);
      listeners.set(id, { event: event, cb: cb });
      var done = false;
      return function unlisten() {
        if (done) return Promise.resolve();
        done = true;
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).then(function () {}, function () {});
      };
    });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
        .then(function () {});
  }
  var api = { invoke: invoke, listen: listen, emit: emit, label: LABEL, transport: '@TRANSPORT@',
              __deliver: deliver };
  @EXTRA@
  Object.defineProperty(window, '__TARNWICK__', { value: Object.freeze(api), writable: false,
                                                   configurable: false, enumerable: false });
})();
)JS";

// A page without the message handler still gets a bridge object, whose calls reject with a text
// instead of throwing. `send` ignores its third argument, and `ready` resolves at once because
// there is no stream to wait for. The snippet never calls `deliver`; the core exposes that as
// `__deliver`.
constexpr const char* kWebkitSetup = R"JS(
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  send = function (cmd, argsText) {
    if (!handler) return Promise.reject('the shell bridge is not available on this page');
    return handler.postMessage({ cmd: cmd, args: argsText });
  };
  ready = function () { return Promise.resolve(); };
)JS";

// The label is the explicit one, else the stored one, else 'main'. A 5 MiB answer read through the
// 2 MiB buffer gives pieces of 2, 2 and 1 MiB; the decoder runs in stream mode so that a character
// split between two pieces survives, and an empty answer becomes one empty piece. The token also
// travels in the query because an EventSource cannot send headers of its own. An answer whose
// header is neither 'ok' nor 'error' is reported with its HTTP status, which sets it apart from an
// error text of the command.
constexpr const char* kHttpSetup = R"JS(
  var TOKEN = @TOKEN@;
  var BASE = '/__tarnwick/';
  var q = '?token=' + encodeURIComponent(TOKEN);
  // The label this page was opened for survives a reload in sessionStorage;
  // the token and the label leave the address bar before the router reads it.
  var explicitLabel = @EXPLICIT@;
  var label = explicitLabel;
  try {
    if (label) sessionStorage.setItem('__tarnwick_label', label);
    else label = sessionStorage.getItem('__tarnwick_label');
  } catch (e) {}
  label = label || 'main';
  // The two parameters are cut out of the text as it came: the other values
  // keep their encoding (a list such as "a%2Cb,c" must not become "a%2Cb%2Cc").
  try {
    var all = location.search ? location.search.slice(1).split('&') : [];
    var kept = all.filter(function (p) {
      var k = p.split('=')[0];
      return k !== 'token' && k !== 'tw_label';
    });
    if (kept.length !== all.length) {
      history.replaceState(history.state, '', location.pathname + (kept.length ? '?' + kept.join('&') : '') + location.hash);
    }
  } catch (e) {}
  // An answer of many megabytes is decoded as it streams in, a few pieces per
  // task, so the page keeps giving frames meanwhile; decoding it whole at its
  // end would stand the page still for as long as that decode takes. The
  // pieces are joined into the one string an answer is, or handed over as
  // they are (invokePieces), which spares copying a large answer once more.
  //
  // Where the body can be read into a buffer of our own, it is read into one
  // of PIECE_BYTES, used again for every piece, and each full buffer becomes
  // one piece. Read as the stream's own chunks (64 KiB each), an answer of a
  // few hundred MB would leave thousands of spent chunks, whose freeing in one
  // collection stands the page still for longer than a frame.
  var DECODE_BUDGET_MS = 8;
  var PIECE_BYTES = 2 << 20;
  function nextTask() {
    return new Promise(function (resolve) {
      if (typeof MessageChannel !== 'function') return setTimeout(resolve, 0);
      var channel = new MessageChannel();
      channel.port1.onmessage = function () { channel.port1.close(); resolve(); };
      channel.port2.postMessage(null);
    });
  }
  function ownBufferReader(body) {
    if (typeof ArrayBuffer !== 'function' || typeof Uint8Array !== 'function') return null;
    try {
      return body.getReader({ mode: 'byob' });
    } catch (e) {
      return null;
    }
  }
  function readText(r, inPieces) {
    if (!r.body || typeof r.body.getReader !== 'function' || typeof TextDecoder !== 'function') {
      return r.text().then(function (t) { return inPieces ? [t] : t; });
    }
    var decoder = new TextDecoder();
    var pieces = [];
    var since = performance.now();
    function finish() {
      var last = decoder.decode();
      if (last || pieces.length === 0) pieces.push(last);
      if (inPieces) return pieces;
      return pieces.length === 1 ? pieces[0] : pieces.join('');
    }
    function pace(go) {
      if (performance.now() - since < DECODE_BUDGET_MS) return go();
      return nextTask().then(function () {
        since = performance.now();
        return go();
      });
    }
    var own = ownBufferReader(r.body);
    if (own) {
      var buffer = new ArrayBuffer(PIECE_BYTES);
      var filled = 0;
      var fill = function () {
        return own.read(new Uint8Array(buffer, filled, buffer.byteLength - filled)).then(function (step) {
          // The read hands the buffer back as a new object over the same memory.
          if (step.value) {
            buffer = step.value.buffer;
            filled += step.value.byteLength;
          }
          if (filled > 0 && (step.done || filled === buffer.byteLength)) {
            pieces.push(decoder.decode(new Uint8Array(buffer, 0, filled), { stream: true }));
            filled = 0;
          }
          if (step.done) return finish();
          return pace(fill);
        });
      };
      return fill();
    }
    var reader = r.body.getReader();
    function pump() {
      return reader.read().then(function (step) {
        if (step.done) return finish();
        pieces.push(decoder.decode(step.value, { stream: true }));
        return pace(pump);
      });
    }
    return pump();
  }
  send = function (cmd, argsText, inPieces) {
    var body = '{"cmd":' + JSON.stringify(cmd) + ',"label":' + JSON.stringify(label) + ',"args":' + argsText + '}';
    return fetch(BASE + 'invoke' + q, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Tarnwick-Token': TOKEN }, body: body
    }).then(function (r) {
      return readText(r, inPieces).then(function (t) {
        var kind = r.headers.get('X-Tarnwick-Answer');
        if (kind === 'ok') return t;
        var text = typeof t === 'string' ? t : t.join('');
        if (kind === 'error') throw text;
        throw 'bridge: HTTP ' + r.status + ' ' + text;
      });
    });
  };
  var windows = [];
  var source = new EventSource(BASE + 'events' + q + '&label=' + encodeURIComponent(label));
  var opened = new Promise(function (resolve) {
    source.addEventListener('open', function () { resolve(); }, { once: true });
  });
  source.onmessage = function (e) { deliver(e.data); };
  source.addEventListener('tarnwick-window', function (e) {
    var d;
    try { d = JSON.parse(e.data); } catch (err) { return; }
    windows = windows.filter(function (w) { return w.label !== d.label; });
    if (d.open) windows.push(d);
    window.dispatchEvent(new CustomEvent(d.open ? 'tarnwick:window-opened' : 'tarnwick:window-closed',
                                         { detail: d }));
  });
  // Listeners register only once the event stream is open, so no event
  // emitted after listen() resolved can be lost.
  ready = function () { return opened; };
)JS";

// Has to run before the core freezes `api`, since no member can be added afterwards. It reads
// `BASE`, `q` and `TOKEN` from kHttpSetup, so it works only together with that snippet.
// `invokePieces` resolves with an array of strings that joined in order give the answer text.
constexpr const char* kHttpExtra = R"JS(
  api.invokePieces = function (cmd, args) { return call(cmd, args, true); };
  api.bridge = {
    windows: function () {
      return fetch(BASE + 'windows' + q, { headers: { 'X-Tarnwick-Token': TOKEN } }).then(function (r) {
        return r.json();
      });
    },
    ready: ready
  };
)JS";

}  // namespace

// Each placeholder of the core and of kWebkitSetup needs a replacement here; one left outside
// quotes is a syntax error that stops the entire script.
std::string webkit_bridge_script(const std::string& label) {
  std::string s = kCore;
  // Comes first because @HANDLER@ exists only in the text inserted here.
  replace_all(s, "@SETUP@", kWebkitSetup);
  // Inserted bare after a dot, so the handler name must be a valid JavaScript identifier.
  replace_all(s, "@HANDLER@", kMessageHandlerName);
  // The label main becomes "main" with its quotes, and quotes or backslashes inside a label are
  // escaped. A label that is not valid UTF-8 makes the JSON library throw.
  replace_all(s, "@LABEL@", js_string(label));
  replace_all(s, "@TRANSPORT@", "webkit");
  replace_all(s, "@EXTRA@", "");
  return s;
}

// The final label is settled in the page when the script runs; this side only writes in what it
// was given.
std::string http_bridge_script(const std::optional<std::string>& label, const std::string& token) {
  std::string s = kCore;
  // Precedes the next two replacements, whose placeholders arrive with this snippet.
  replace_all(s, "@SETUP@", kHttpSetup);
  replace_all(s, "@TOKEN@", js_string(token));
  // No label becomes a JavaScript null and an empty one an empty literal. Both are falsy, so in
  // either case the page falls back to its stored label and then to 'main'.
  replace_all(s, "@EXPLICIT@", label ? js_string(*label) : "null");
  // A bare variable name, not a quoted string: the core reads the variable after the set-up text
  // has computed it, so `api.label` shows the label actually chosen.
  replace_all(s, "@LABEL@", "label");
  replace_all(s, "@TRANSPORT@", "http");
  replace_all(s, "@EXTRA@", kHttpExtra);
  return s;
}

}  // namespace tw::shell
