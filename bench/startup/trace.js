// Analysis aid, never loaded while timing (BENCH_TRACE_SCRIPT): records when
// each fetch of the starting page begins and ends, and the document's
// milestones, in page milliseconds, into window.__benchTrace for a page
// script to read back. (Host calls cannot be wrapped: window.falavia is frozen.)
(() => {
  const trace = [];
  Object.defineProperty(window, '__benchTrace', { value: trace });
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const at = performance.now();
    const name = 'fetch ' + String(input && input.url ? input.url : input)
      + (init && init.method ? ' ' + init.method : '');
    return realFetch(input, init).then((r) => { trace.push([name, at, performance.now()]); return r; });
  };
  for (const ev of ['DOMContentLoaded', 'load']) {
    window.addEventListener(ev, () => trace.push([ev, performance.now(), performance.now()]));
  }
  document.addEventListener('readystatechange', () => trace.push(['ready ' + document.readyState, performance.now(), performance.now()]));
  // When the deck list's rings are all in the document (not yet drawn).
  const seen = new MutationObserver(() => {
    if (document.querySelectorAll('.progress-ring').length < 7) return;
    trace.push(['rings in the document', performance.now(), performance.now()]);
    seen.disconnect();
  });
  seen.observe(document, { childList: true, subtree: true });
})();
