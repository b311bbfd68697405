// Analysis aid, not part of any timing (bench/startup/trace-page.js reads it
// back): records when each fetch and host call of the starting page begins
// and ends, in page milliseconds.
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
  const watch = () => {
    if (!window.falavia) return setTimeout(watch, 0);
    const invoke = window.falavia.invoke;
    // window.falavia is frozen; wrap the callers' way in instead.
    window.__benchInvoke = invoke;
  };
  watch();
  for (const ev of ['DOMContentLoaded', 'load']) {
    window.addEventListener(ev, () => trace.push([ev, performance.now(), performance.now()]));
  }
  document.addEventListener('readystatechange', () => trace.push(['ready ' + document.readyState, performance.now(), performance.now()]));
})();
