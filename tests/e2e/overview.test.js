'use strict';
// The overview pages in the real window: the deck list in two languages, a
// saved deck order across a restart, the info pop-up, the statistics after a
// short session and the daily streak badge.
const assert = require('node:assert/strict');
const { journey } = require('./lib/journey');

const ORDER = ['user_custom', 'smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love'];

journey('the first deck list in German and English; a moved deck keeps its place', async (app) => {
  let decks = await app.deckList();
  assert.deepEqual(decks.map((d) => d.id), ORDER);
  assert.deepEqual(decks.map((d) => d.title), ['Meine Wörter', 'Smalltalk Phrasen', 'Eu/PT Test',
    'A1 Wortschatz (Erweitert)', 'Test', 'Einkaufen in Portugal', 'Liebe & Beziehungen']);
  const look = await app.exec(() => ({
    title: document.getElementById('decks-title').textContent,
    custom: [...document.querySelectorAll('.deck-card-custom')].map((c) => c.dataset.deckId),
    info: [...document.querySelectorAll('.deck-card .info-btn')].map((b) => b.dataset.deck),
    percents: [...document.querySelectorAll('.deck-card .progress-label')].map((l) => l.textContent),
    dimmed: [...document.querySelectorAll('.sort-btn')].filter((b) => b.style.opacity === '0.3')
      .map((b) => `${b.dataset.deck} ${b.classList.contains('sort-up') ? 'up' : 'down'}`),
  }));
  assert.deepEqual(look, {
    title: 'Karteikarten Sammlungen', custom: ['user_custom'], info: ['compras', 'love'],
    percents: ['0%', '0%', '0%', '0%', '0%', '0%', '0%'], dimmed: ['love down'],
  });
  await app.shot('decks-de');

  await app.click('#lang-trigger');
  await app.click('#lang-menu .dropdown-item[data-lang="en"]');
  await app.shown('#decks-title', 'Flashcard Collections');
  decks = await app.deckList({ first: 'My Words' });
  assert.deepEqual(decks.map((d) => d.id), ORDER);
  assert.deepEqual(decks.map((d) => d.title), ['My Words', 'Small talk Phrases', 'EU/PT Check',
    'A1 Vocabulary (Extended)', 'Test', 'Shopping in Portugal', 'Love & Relationships']);
  await app.shot('decks-en');

  // Moves up and down, ending with a1 last; the last deck cannot go further down.
  await app.click('.sort-up[data-deck="love"]');
  await app.click('.sort-down[data-deck="a1"]');
  await app.click('.sort-down[data-deck="love"]');
  await app.click('.sort-down[data-deck="a1"]');
  await app.click('.sort-down[data-deck="a1"]');
  await app.click('.sort-down[data-deck="a1"]'); // already last: stays
  const moved = ['user_custom', 'smalltalk', 'eu_pt_check', 'test', 'compras', 'love', 'a1'];
  assert.deepEqual((await app.deckList()).map((d) => d.id), moved);
  const saved = (await app.dataJson()).fv_deck_order;
  assert.deepEqual(saved, Object.fromEntries(moved.map((id, i) => [id, i])));

  await app.restart();
  await app.shown('#decks-title', 'Flashcard Collections');
  assert.deepEqual((await app.deckList({ first: 'My Words' })).map((d) => d.id), moved);
  assert.deepEqual(await app.exec(() => [...document.querySelectorAll('.sort-btn')]
    .filter((b) => b.style.opacity === '0.3').map((b) => b.dataset.deck)), ['a1']);
});

journey('the info pop-up of compras opens and closes with Escape, then with the close button', async (app) => {
  await app.deckList();
  await app.click('.info-btn[data-deck="compras"]');
  await app.shown('.deck-info-overlay .deck-info-popup .deck-info-content');
  const content = await app.exec(() => document.querySelector('.deck-info-content').innerHTML);
  assert.match(content, /<[a-z]+[\s>]/, 'the info text is rendered as markup');
  assert.equal(await app.exec(() => window.location.hash), '', 'the click stays on the button');
  await app.shot('decks-info-popup');
  // A click inside the box keeps it open.
  await app.click('.deck-info-content');
  await app.shown('.deck-info-overlay');
  await app.keys('Escape');
  await app.gone('.deck-info-overlay');

  await app.click('.info-btn[data-deck="love"]');
  await app.shown('.deck-info-overlay');
  await app.click('.deck-info-close');
  await app.gone('.deck-info-overlay');
  await app.click('.info-btn[data-deck="compras"]');
  await app.shown('.deck-info-overlay');
  await app.keys('Escape');
  await app.gone('.deck-info-overlay');
});

journey('statistics after a short session show the moved cards; the streak starts at 1', async (app) => {
  await app.deckList();
  // Nothing answered yet: the stored count is drawn as 0.
  assert.equal(await app.text('#streak-badge .streak-num'), '0');
  assert.equal(await app.storage('fv_streak'), null);

  await app.click('.stats-btn[data-deck="test"]');
  await app.shown('.stats-summary');
  const counters = () => app.exec(() => ({
    title: document.querySelector('.stats-header h1').textContent,
    tab: document.querySelector('.stats-mode-tab.active').dataset.mode,
    boxes: [...document.querySelectorAll('.stat-box')].map((b) =>
      [b.querySelector('.stat-label').textContent, b.querySelector('.stat-value').textContent]),
    bars: [...document.querySelectorAll('.bar-row')].map((r) =>
      [r.querySelector('.bar-label').textContent, r.querySelector('.bar-count').textContent,
        r.querySelector('.bar-fill').style.width]),
  }));
  const fresh = await counters();
  assert.deepEqual(fresh.boxes, [['Gesamt', '2'], ['Fällig', '2'], ['Gelernt', '0'], ['In Arbeit', '0']]);
  assert.deepEqual(fresh.bars[0], ['Neu', '2', '100%']);

  // A short session: one card missed once, then both right.
  await app.click('.train-link');
  await app.shown('.setup-box [data-mode]');
  await app.click('.setup-box [data-mode="flash"]');
  await app.click('.setup-box [data-count="10"]');
  await app.nextCard();
  await app.answer(false);
  // The first answer of the day starts the streak.
  await app.waitFor(async () => (await app.text('#streak-badge .streak-num')) === '1', { message: 'streak 1' });
  const streak = JSON.parse(await app.storage('fv_streak'));
  assert.equal(streak.count, 1);
  assert.equal(streak.lastDate, new Date().toISOString().slice(0, 10));
  assert.equal(await app.exec(() => document.getElementById('streak-badge').title), 'Tägliche Serie: 1');
  while ((await app.nextCard()) !== null) await app.answer(true);
  assert.equal(await app.text('#streak-badge .streak-num'), '1');

  await app.go('stats?deck=test');
  await app.shown('.stats-summary');
  const after = await counters();
  assert.equal(after.title, 'Test');
  assert.equal(after.tab, 'flash');
  assert.deepEqual(after.boxes, [['Gesamt', '2'], ['Fällig', '0'], ['Gelernt', '0'], ['In Arbeit', '2']]);
  assert.deepEqual(after.bars.map((b) => b.slice(0, 2)), [['Neu', '0'], ['1 Min', '2'], ['10 Min', '0'],
    ['1 Tag', '0'], ['4 Tage', '0'], ['Sicher', '0']]);
  assert.deepEqual(after.bars.map((b) => b[2]), ['0%', '100%', '0%', '0%', '0%', '0%']);
  await app.shot('stats-flash');

  // The writing tab reads the writing store: nothing moved there.
  await app.click('.stats-mode-tab[data-mode="write"]');
  await app.waitFor(async () => (await counters()).tab === 'write', { message: 'write tab' });
  assert.deepEqual((await counters()).boxes, [['Gesamt', '2'], ['Fällig', '2'], ['Gelernt', '0'], ['In Arbeit', '0']]);
  await app.shot('stats-write');
  await app.click('.stats-container .back-btn');
  await app.deckList();
});
