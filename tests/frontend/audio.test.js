'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { loadApp, FRONTEND } = require('./harness');

const AUDIO_JS = path.join(FRONTEND, 'js/trainer/audio.js');

// The real page, with the audio script added as a classic script when the page
// does not load it itself.
async function start(opts) {
  const app = loadApp(opts);
  await app.ready;
  if (typeof app.window.generateCleanFileName !== 'function') {
    const s = app.document.createElement('script');
    s.textContent = fs.readFileSync(AUDIO_JS, 'utf8');
    app.document.body.appendChild(s);
  }
  return app;
}

const nodeMd5 = (s) => crypto.createHash('md5').update(s, 'utf8').digest('hex');

test('recording names follow the naming rule', async () => {
  const app = await start();
  const name = app.window.generateCleanFileName;
  const worked = [
    ['Porquê', 'porquê_c163d20444'],
    ['Dinheiro', 'dinheiro_419fd1c139'],
    ['É longe?', 'é_longe_2bb52176d2'],
    ['Pode repetir, por favor?', 'pode_repetir__por_favor_a147e07bb9'],
    ['Como se diz isto em português?', 'como_se_diz_isto_em_português_de7428770e'],
    ['A rapariga está a estudar na biblioteca.', 'a_rapariga_está_a_estudar_na_b_f11d6366e5'],
    ['A carrinha da recolha do lixo passa muito cedo.', 'a_carrinha_da_recolha_do_lixo__c7df85cb52'],
    ['Estou a planear uma viagem de autocarro para o Porto.', 'estou_a_planear_uma_viagem_de__6b2b4aabdf'],
    ['Filho', 'filho_4b9c29a9d3'],
  ];
  for (const [key, expected] of worked) assert.equal(name(key), expected, key);

  // Readable part by rule, digest from an independent MD5 over the untouched key.
  const readable = [
    ['filho', 'filho'], // differs from "Filho" only in its digest
    ['?!...', ''], // nothing kept: the name starts with the separator
    ['Crème, Müller, España', 'cr_me__m_ller__espa_a'],
    ['E\u0301 longe?', 'e__longe'], // decomposed: the combining accent is not kept
    ['a\u{1F600}b', 'a__b'], // outside the BMP: two code units, two "_"
    ['ÇÃO ÀÁÂÊÍÓÔÕÚ 09', 'ção_àáâêíóôõú_09'],
    ['  --Olá--  ', 'olá'],
  ];
  for (const [key, part] of readable) assert.equal(name(key), part + '_' + nodeMd5(key).slice(0, 10), key);
  assert.notEqual(name('filho'), name('Filho'));
  assert.notEqual(name('E\u0301 longe?').slice(-10), name('É longe?').slice(-10));
  app.close();
});

test('md5 matches the reference vectors and a reference implementation', async () => {
  const app = await start();
  const md5 = app.window.md5;
  const rfc = [
    ['', 'd41d8cd98f00b204e9800998ecf8427e'],
    ['a', '0cc175b9c0f1b6a831c399e269772661'],
    ['abc', '900150983cd24fb0d6963f7d28e17f72'],
    ['message digest', 'f96b697d7cb7938d525a2f31aaf161d0'],
    ['abcdefghijklmnopqrstuvwxyz', 'c3fcd3d76192e4007dfb496cca67e13b'],
    ['ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789', 'd174ab98d277d9f5a5611c2c9f419d9f'],
    ['1234567890'.repeat(8), '57edf4a22be3c955ac49da2e2107b67a'],
  ];
  for (const [s, hex] of rfc) assert.equal(md5(s), hex, JSON.stringify(s));
  // Non-ASCII (two-, three- and four-byte UTF-8), a lone surrogate, and every
  // length around the padding boundaries.
  const others = ['ação', 'Não falo bem português.', '€', '\u{1F600}', 'x\uD800y'];
  for (let n = 50; n <= 130; n++) others.push('é'.repeat(n % 3) + 'a'.repeat(n));
  for (const s of others) assert.equal(md5(s), nodeMd5(s), JSON.stringify(s));
  app.close();
});

test('audioFileExists asks with HEAD and trusts only OK statuses', async () => {
  const statuses = { 'data/audio/s200.mp3': 200, 'data/audio/s204.mp3': 204, 'data/audio/s299.mp3': 299,
    'data/audio/s304.mp3': 304, 'data/audio/s404.mp3': 404, 'data/audio/s500.mp3': 500 };
  const app = await start({
    assets: (p) => {
      if (p === 'data/audio/boom.mp3') return new Error('network down');
      return p in statuses ? { status: statuses[p] } : undefined;
    },
  });
  const w = app.window;
  for (const [p, status] of Object.entries(statuses)) {
    assert.equal(await w.audioFileExists(p), status >= 200 && status < 300, p);
  }
  assert.equal(await w.audioFileExists('data/audio/boom.mp3'), false);
  // Real assets (one name with a non-ASCII letter, sent percent-encoded) and
  // a name that is not in the asset set.
  assert.equal(await w.audioFileExists('index.html'), true);
  assert.equal(await w.audioFileExists('data/audio/' + w.generateCleanFileName('Porquê') + '.mp3'), true);
  assert.equal(await w.audioFileExists('data/audio/' + w.generateCleanFileName('amor') + '.mp3'), false);
  const probes = app.fetches.filter((f) => f.path.startsWith('data/audio/') || f.path === 'index.html');
  assert.ok(probes.length >= 10 && probes.every((f) => f.method === 'HEAD'));
  app.close();
});

test('playSound plays once at half volume, respects mute and never throws', async () => {
  const app = await start();
  const w = app.window;
  const consoleBefore = app.console.length;
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on('unhandledRejection', onUnhandled);
  try {
    w.isMuted = undefined; // no settings module: sounds always play
    assert.equal(w.playSound('correct'), undefined);
    w.playSound('finish');
    await app.settle();
    assert.deepEqual(app.sounds.map((s) => [s.src, s.volume]), [['sounds/correct.wav', 0.5], ['sounds/finish.wav', 0.5]]);

    w.isMuted = () => true;
    w.playSound('wrong');
    await app.settle();
    assert.equal(app.sounds.length, 2);
    w.isMuted = () => false;
    w.playSound('wrong');
    await app.settle();
    assert.equal(app.sounds.at(-1).src, 'sounds/wrong.wav');

    // A refused start, a broken mute check, no output at all: silence.
    const output = w.soundOutput();
    const realCreate = output.createBufferSource.bind(output);
    output.createBufferSource = () => { throw new Error('NotAllowedError'); };
    w.playSound('correct');
    await app.settle();
    output.createBufferSource = realCreate;
    w.isMuted = () => { throw new Error('broken settings'); };
    assert.doesNotThrow(() => w.playSound('correct'));
    w.isMuted = undefined;
    const RealContext = w.AudioContext;
    w.eval('_soundOutput = null');
    w.AudioContext = function AudioContext() { throw new Error('no audio'); };
    assert.doesNotThrow(() => w.playSound('correct'));
    w.AudioContext = undefined;
    assert.doesNotThrow(() => w.playSound('correct'));
    w.AudioContext = RealContext;
    await app.settle();
    // Bytes that cannot be fetched are silence too, and asked for again next time.
    w.eval('_effectBuffers').clear();
    const realFetch = w.fetch;
    w.fetch = async () => new w.Response('gone', { status: 404 });
    const before = app.sounds.length;
    w.playSound('wrong');
    await app.settle();
    assert.equal(app.sounds.length, before);
    w.fetch = realFetch;
    w.playSound('wrong');
    await app.settle();
    assert.equal(app.sounds.at(-1).src, 'sounds/wrong.wav');
    await app.settle();
    assert.deepEqual(unhandled, []);
    assert.deepEqual(app.console.slice(consoleBefore), []);
  } finally {
    process.off('unhandledRejection', onUnhandled);
    app.close();
  }
});

test('effect sounds are decoded once, ahead or on first use; the same sound starts over, others overlap', async () => {
  const app = await start();
  const w = app.window;
  const wavFetches = () => app.fetches.filter((f) => f.path.startsWith('sounds/')).map((f) => f.path).sort();
  w.isMuted = () => true;
  w.prepareEffectSounds();
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(wavFetches(), [], 'nothing is decoded while muted');
  w.isMuted = () => false;
  w.prepareEffectSounds();
  for (let i = 0; i < 200 && wavFetches().length < 3; i++) await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(wavFetches(), ['sounds/correct.wav', 'sounds/finish.wav', 'sounds/wrong.wav'], 'decoded at an idle moment');
  w.playSound('correct');
  await app.settle();
  const first = app.sounds.at(-1).voice;
  w.playSound('correct'); // still sounding when asked for again: starts over
  w.playSound('finish');
  await app.settle();
  assert.ok(!app.voices.has(first), 'the first "correct" stopped');
  assert.deepEqual([...app.voices].map((v) => v.buffer.asset).sort(), ['sounds/correct.wav', 'sounds/finish.wav'], 'different sounds overlap');
  w.isMuted = () => true;
  w.playSound('wrong');
  await app.settle();
  assert.deepEqual(app.sounds.map((x) => [x.src, x.volume]),
    [['sounds/correct.wav', 0.5], ['sounds/correct.wav', 0.5], ['sounds/finish.wav', 0.5]]);
  assert.equal(wavFetches().length, 3, 'no sound fetched again by a play');
  app.close();
});

test('the stored mute switch silences effect sounds only', async (t) => {
  const app = await start({ storage: { fv_settings: JSON.stringify({ muted: true }) } });
  if (typeof app.window.isMuted !== 'function') {
    app.close();
    t.skip('the page has no settings module');
    return;
  }
  app.window.playSound('finish');
  await app.settle();
  assert.deepEqual(app.sounds, []);
  // Recordings are probed (and played by the views) whatever the switch says.
  const w = app.window;
  assert.equal(await w.audioFileExists('data/audio/' + w.generateCleanFileName('Bom dia') + '.mp3'), true);
  app.window.localStorage.setItem('fv_settings', JSON.stringify({ muted: false }));
  app.window.playSound('finish');
  await app.settle();
  assert.deepEqual(app.sounds.map((s) => s.src), ['sounds/finish.wav']);
  app.close();
});

test('slow playback keeps the pitch and takes 1/0.75 of the time', async () => {
  const app = await start();
  const w = app.window;
  const rate = 44100;
  // A 440 Hz tone whose loudness swells three times a second, one second long.
  const tone = new w.Float32Array(rate);
  for (let i = 0; i < rate; i++) tone[i] = Math.sin((2 * Math.PI * 440 * i) / rate) * (0.6 + 0.4 * Math.sin((2 * Math.PI * 3 * i) / rate));
  const crossingsPerSecond = (x) => {
    let n = 0;
    for (let i = 1; i < x.length; i++) if ((x[i - 1] < 0) !== (x[i] < 0)) n++;
    return n / 2 / (x.length / rate);
  };
  const [slow] = w.stretchChannels([tone], rate, 0.75);
  assert.equal(slow.length, Math.round(rate / 0.75));
  assert.ok(Math.abs(crossingsPerSecond(slow) - 440) < 5, `pitch ${crossingsPerSecond(slow)} Hz`);
  // The swell is drawn out with it: its first trough moves from 0.25 s to 0.333 s.
  const troughAt = (x) => {
    const win = Math.round(rate * 0.02);
    let best = Infinity;
    let at = 0;
    for (let s = Math.round(rate * 0.15); s + win < Math.round(rate * 0.45); s += win) {
      let e = 0;
      for (let i = s; i < s + win; i++) e += x[i] * x[i];
      if (e < best) { best = e; at = (s + win / 2) / rate; }
    }
    return at;
  };
  assert.ok(Math.abs(troughAt(tone) - 0.25) < 0.02);
  assert.ok(Math.abs(troughAt(slow) - 0.25 / 0.75) < 0.03, `trough at ${troughAt(slow)} s`);
  // Two channels are cut at the same places: a stereo copy stays identical.
  const [l, r] = w.stretchChannels([tone, tone.slice()], rate, 0.75);
  assert.deepEqual(l, r);
  app.close();
});

test('the sound output rests a while after the trainer was left and goes on when asked for', async () => {
  const app = await start();
  const w = app.window;
  const output = w.soundOutput();
  w.location.hash = 'trainer?deck=t&limit=10';
  await app.settle();
  w.location.hash = 'stats';
  await app.settle();
  assert.equal(output.state, 'running', 'not at once: a finishing sound plays out');
  await new Promise((r) => setTimeout(r, w.eval('OUTPUT_REST_MS') + 300));
  assert.equal(output.state, 'suspended');
  w.playSound('wrong');
  await app.settle();
  assert.equal(output.state, 'running');
  assert.equal(app.sounds.at(-1).src, 'sounds/wrong.wav');
  // Back in the trainer, it never rests.
  w.location.hash = 'trainer?deck=t&limit=10';
  await app.settle();
  await new Promise((r) => setTimeout(r, w.eval('OUTPUT_REST_MS') + 300));
  assert.equal(output.state, 'running');
  app.close();
});
