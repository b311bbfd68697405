'use strict';
// The one deck fixture builder: deck files in the full form, and the asset
// overrides that serve a made-up deck set to the page in place of the
// shipped one.

// A deck file in the full form; `items` maps word keys to what differs from
// a new card with the key itself as every translation.
function deckFile({ titles, sort, info, items = {} } = {}) {
  const meta = {};
  if (titles !== undefined) meta.titles = titles;
  if (sort !== undefined) meta.sort = sort;
  if (info !== undefined) meta.info = info;
  const full = {};
  for (const [key, item] of Object.entries(items)) full[key] = { de: key, en: key, fr: key, it: key, lvl: 0, next: 0, ...item };
  return { _metadata: meta, items: full };
}

// A training deck "Testdeck" of new cards whose translations name their
// language ("de:Olá"); `extra` maps keys to what differs.
function deck(keys, extra = {}) {
  const items = {};
  for (const k of keys) items[k] = { de: 'de:' + k, en: 'en:' + k, fr: 'fr:' + k, it: 'it:' + k, ...(extra[k] || {}) };
  return deckFile({ titles: { de: 'Testdeck', en: 'Test deck' }, items });
}

// Asset overrides for the page (harness `assets`): each deck of `decks`
// (deck id to deck file, or to a response such as { status: 404 } or
// { body: 'not json' }) at its
// path, and an index naming them in that order (`titles` gives index
// titles), unless `index` is false: then the shipped index, or one given as
// the deck "index", stays. `extra` maps further paths to responses, over
// everything else; `audio(path)` answers recording checks.
function deckAssets(decks, { index = true, titles = {}, extra = {}, audio } = {}) {
  const assets = {};
  if (index) {
    assets['data/flashcards/index.json'] = {
      type: 'application/json',
      body: JSON.stringify({ decks: Object.keys(decks).map((id) => ({ file: id + '.json', title: titles[id] ?? id })) }),
    };
  }
  for (const [id, file] of Object.entries(decks)) {
    // A response ({ status } or { body }) is served as it is; anything else as JSON.
    const response = file && (file.status || typeof file.body === 'string');
    assets[`data/flashcards/${id}.json`] = response ? file : { type: 'application/json', body: JSON.stringify(file) };
  }
  Object.assign(assets, extra);
  return (path, method) => {
    if (Object.hasOwn(assets, path)) return assets[path];
    if (audio && method === 'HEAD' && path.startsWith('data/audio/')) return audio(path);
    return undefined;
  };
}

module.exports = { deckFile, deck, deckAssets };
