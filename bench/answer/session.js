// Page script for the answer benchmark, run by the bench probe as the body of
// an async function in the app's page once the deck list is drawn. `params`
// (a JSON string): { deck, cards, mode }.
//
// It trains `cards` flash cards of `deck` through the page's own keys and,
// per answer, times the answer key to the next card:
//   dom   - the next card is in the document and laid out;
//   frame - the frame showing it has been produced (requestAnimationFrame,
//           then a task after it).
// Between answers it times the unavoidable work of one save of the same
// document: read it over the bridge, parse, serialise, write it back.
const p = JSON.parse(params);
const deck = p.deck || 'a1';
const cards = p.cards || 30;
// The trainer ignores a second answer within this many ms of the first.
const ANSWER_GAP_MS = 520;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const nextFrame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const key = (name) => document.dispatchEvent(
  new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));

async function until(test, what, ms = 10000) {
  const end = performance.now() + ms;
  while (!test()) {
    if (performance.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(2);
  }
}

const freshCard = () => {
  const card = document.getElementById('flashcard');
  const back = card && card.querySelector('.card-back');
  return back && back.classList.contains('hidden') ? card : null;
};
const finished = () => document.querySelector('#trainer-content .finished-box');

async function unavoidableSave() {
  const t0 = performance.now();
  const text = await window.falavia.invoke('read_data_file', { filename: 'app_data.json' });
  const doc = JSON.parse(text);
  const out = JSON.stringify(doc);
  await window.falavia.invoke('write_data_file', { filename: 'app_data.json', contents: out });
  return { ms: performance.now() - t0, bytes: out.length };
}

// Resolves when `old` has given way to the next card (or the finish screen).
function nextCardShown(container, old) {
  return new Promise((resolve) => {
    const check = () => {
      const card = document.getElementById('flashcard');
      if ((card && card !== old) || finished()) {
        if (card) card.getBoundingClientRect(); // style and layout of the new card
        observer.disconnect();
        resolve({ at: performance.now(), finish: !card });
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(container, { childList: true, subtree: true });
  });
}

startSession(deck, cards, 'flash');
await until(freshCard, 'the first card');
await nextFrame();

const answers = [];
const unavoidable = [];
let bytes = 0;
let lastAnswer = -Infinity;
for (let i = 0; i < cards; ++i) {
  const card = await (async () => { await until(freshCard, 'card ' + (i + 1)); return freshCard(); })();
  key(' ');
  await until(() => !document.getElementById('controls').classList.contains('hidden'), 'the turned card');
  await nextFrame();
  // The unavoidable work, timed in the same page between answers.
  const u = await unavoidableSave();
  unavoidable.push(u.ms);
  bytes = u.bytes;
  const wait = lastAnswer + ANSWER_GAP_MS - performance.now();
  if (wait > 0) await sleep(wait);
  const container = document.getElementById('trainer-content');
  const shown = nextCardShown(container, card);
  const t0 = performance.now();
  lastAnswer = t0;
  key('Enter');
  const seen = await shown;
  await nextFrame();
  const tFrame = performance.now();
  // The last answer leads to the finish screen, not to a card.
  if (!seen.finish) answers.push({ dom: seen.at - t0, frame: tFrame - t0 });
}
await until(finished, 'the finish screen');
return { answers, unavoidable, bytes };
