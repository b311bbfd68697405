'use strict';
// What caused each sound of a listening journey: the wall-clock time of every
// key and click the page received, and every sound it started and stopped.
const assert = require('node:assert/strict');

// Wall-clock time of every key and click the page receives, taken before
// any handler of the page runs.
// Every sound the page starts and stops is noted too, to tell on failure
// whether the page or the way out to the server fell short.
function installCauses(app) {
  return app.exec(() => {
    window.__causes = [];
    window.__voices = [];
    for (const type of ['keydown', 'click']) {
      window.addEventListener(type, (ev) => window.__causes.push({ type, key: ev.key || '', at: Date.now() }), true);
    }
    const proto = AudioBufferSourceNode.prototype;
    const start = proto.start;
    const stop = proto.stop;
    proto.start = function noteStart(...args) {
      window.__voices.push(['start', Date.now(), this.buffer ? Number(this.buffer.duration.toFixed(3)) : null, args]);
      return start.apply(this, args);
    };
    proto.stop = function noteStop(...args) {
      window.__voices.push(['stop', Date.now()]);
      return stop.apply(this, args);
    };
  });
}

// Runs the checks; on failure, says what the page started and stopped when.
async function explained(app, t, checks) {
  try {
    checks();
  } catch (e) {
    const causes = await app.exec(() => window.__causes);
    const t0 = causes.length ? causes[0].at : 0;
    const voices = await app.exec(() => window.__voices);
    t.diagnostic(`causes: ${JSON.stringify(causes.map((c) => [c.type, c.key, c.at - t0]))}`);
    t.diagnostic(`voices: ${JSON.stringify(voices.map((v) => [v[0], v[1] - t0, v[2]]))}`);
    throw e;
  }
}

async function lastCause(app) {
  const causes = await app.exec(() => window.__causes);
  assert.ok(causes.length, 'a key or click reached the page');
  return causes.at(-1).at;
}

module.exports = { installCauses, explained, lastCause };
