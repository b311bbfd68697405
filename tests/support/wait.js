'use strict';
// The one wait of every test layer: polls check (which may be asynchronous)
// until it gives a truthy value, and returns that value. A check that throws
// counts as not yet. Gives up with an error naming what it waited for, so a
// test never goes on as if a thing had happened that did not.
async function waitFor(check, { timeout = 5000, interval = 10, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}: ${last}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

module.exports = { waitFor };
