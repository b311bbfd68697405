// Analysis aid for the answer benchmark, not part of `make bench`: put in
// front of session.js (cat media-variants.js session.js > variant.js) and
// pass {"variant": …} in BENCH_PAGE_PARAMS to time the answer path with the
// page's media elements handled otherwise:
//   mute        effect sounds off (the learner's mute setting)
//   reuse       one Audio element per effect sound, replayed
//   reuse-lazy  as reuse, and the card's recording element without a src
//               (turning the card then plays nothing; the turn is not timed)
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
  if (variant === 'reuse-lazy') {
    const blockHtml = window.audioBlockHtml;
    window.audioBlockHtml = (...args) => blockHtml(...args).replace(' src="', ' data-src="');
  }
}
