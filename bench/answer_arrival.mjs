// The page hook the grid benches share: it notes when a big execute_query
// answer has been received in the page. The bridge's transport posts every
// command through fetch and reads the answer's body; the hook passes the body
// on through a stream of its own and notes, in window.__bench, the moment that
// stream ends (`arrived`, also as the performance mark "answer-arrived") and
// how many bytes it carried (`length`). Only the invocation whose body holds
// `mark` is watched.
//
// The stream it passes on is a byte stream, so a transport that reads into a
// buffer of its own still can: each read of the transport goes on to the
// answer's body with the transport's own buffer, and no chunk of the hook's
// is made (a page that read the answer as chunks, or this hook making copies,
// would leave the garbage the transport avoids, and the bench would time it).

/** Installs the hook in `page` (a Playwright page) for the next answer to a command holding `mark`. */
export function noteAnswerArrival(page, mark = 'BENCH_MARK') {
  return page.evaluate((mark) => {
    const B = (window.__bench = { arrived: 0, length: 0 });
    const orig = window.fetch.bind(window);
    const ended = () => {
      B.arrived = performance.now();
      performance.mark('answer-arrived');
    };
    window.fetch = async (url, opts) => {
      const r = await orig(url, opts);
      const body = typeof opts?.body === 'string' ? opts.body : '';
      if (!(String(url).includes('/__tarnwick/invoke') && body.includes('"execute_query"') && body.includes(mark))) return r;
      // Its bytes are all in the page when its body stream ends, however the
      // transport reads it (as a stream, into its own buffer, or as text).
      let own = null;
      try {
        own = r.body.getReader({ mode: 'byob' });
      } catch {
        own = null;
      }
      const plain = own ? null : r.body.getReader();
      const stream = new ReadableStream({
        type: 'bytes',
        // A reader without a buffer of its own gets one of this size per read.
        autoAllocateChunkSize: 65536,
        async pull(controller) {
          const request = controller.byobRequest;
          if (own && request) {
            const step = await own.read(request.view);
            if (step.done) {
              ended();
              controller.close();
              if (step.value) request.respondWithNewView(step.value);
              return;
            }
            B.length += step.value.byteLength;
            request.respondWithNewView(step.value);
            return;
          }
          const step = await (plain ?? own).read(plain ? undefined : new Uint8Array(65536));
          if (step.done) {
            ended();
            controller.close();
            return;
          }
          B.length += step.value.byteLength;
          controller.enqueue(step.value);
        },
      });
      return new Response(stream, { status: r.status, statusText: r.statusText, headers: r.headers });
    };
  }, mark);
}
