// Analysis aid for the answer benchmark, not part of `make bench`: put in
// front of session.js (cat media-variants.js session.js > variant.js) and
// pass {"variant": …} in BENCH_PAGE_PARAMS to time the answer path with the
// page's media elements handled otherwise:
//   mute        effect sounds off (the learner's mute setting)
//   reuse       one Audio element per effect sound, replayed
//   reuse-lazy  as reuse, and the card's recording element without a src
//               (turning the card then plays nothing; the turn is not timed)
//   webaudio    effect sounds through one AudioContext, each file fetched
//               and decoded once before the session; each play a new buffer
//               source through a gain of 0.5
// (The page itself now plays every sound through one running audio context:
// "none" times that.)
{
  const variant = JSON.parse(params).variant || 'none';
  if (variant === 'mute') {
    const settings = JSON.parse(localStorage.getItem('fv_settings') || '{}');
    localStorage.setItem('fv_settings', JSON.stringify(Object.assign(settings, { muted: true })));
  }
  if (variant.startsWith('reuse')) {
    const sounds = {};
    for (const name of ['correct', 'wrong', 'finish']) sounds[name] = new Audio('sounds/' + name + '.wav');
    window.playSound = (name) => {
      const player = sounds[name];
      if (!player) return;
      player.currentTime = 0;
      const started = player.play();
      if (started) started.catch(() => {});
    };
  }
  if (variant === 'webaudio') {
    const t0 = performance.now();
    const ctx = new AudioContext();
    const gain = ctx.createGain();
    gain.gain.value = 0.5;
    gain.connect(ctx.destination);
    const buffers = {};
    await Promise.all(['correct', 'wrong', 'finish'].map(async (name) => {
      const bytes = await (await fetch('sounds/' + name + '.wav')).arrayBuffer();
      buffers[name] = await ctx.decodeAudioData(bytes);
    }));
    window.__webAudioSetupMs = performance.now() - t0;
    window.playSound = (name) => {
      const buffer = buffers[name];
      if (!buffer) return;
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(gain);
      source.start();
    };
  }
  if (variant === 'reuse-lazy') {
    const blockHtml = window.audioBlockHtml;
    window.audioBlockHtml = (...args) => blockHtml(...args).replace(' src="', ' data-src="');
  }
}
