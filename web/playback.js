// Playback: play runs at the composition's frame rate by the clock (frames it cannot show in
// time are skipped), each frame the one kept at full quality where the server has it ready,
// a draft elsewhere. The server renders frames at full quality while the page is idle; the
// bar under the timeline shows which are ready at the viewer's resolution and quality.
import { $, page } from './page.js';
import { api } from './connection.js';
import { requestFrame } from './viewer.js';
import { setFrame } from './timeline.js';
import { lookQuery, onSpaceTap } from './viewport.js';

// Per play: frames shown, how many were full, and how long it ran.
page.playStats = null;
page.cache = null; // the server's last word on the frames kept

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function togglePlay() {
  page.playing = !page.playing;
  $('play').innerHTML = page.playing ? '&#9632;' : '&#9654;';
  document.body.dataset.playing = String(page.playing);
  if (page.playing) play();
  else setFrame(page.frame, 'full');
}

// One frame at a time, each a view (the frame and the values at it, which the panel shows):
// frames fetched ahead in parallel arrived later, not sooner (the browser's own handling of
// each large answer is what takes the time).
async function play() {
  const s = page.state;
  const period = 1000 / s.frame_rate;
  const start = performance.now();
  const first = page.frame;
  const stats = { frames: 0, full: 0, draft: 0, ms: 0 };
  page.playStats = stats;
  let n = 1;
  while (page.playing) {
    page.frame = (first + n) % s.duration;
    $('timeline').value = String(page.frame);
    $('frame-number').textContent = String(page.frame);
    const before = page.framesShown;
    await requestFrame('play');
    if (!page.playing) break;
    if (page.framesShown > before) {
      stats.frames++;
      if (document.body.dataset.frameQuality === 'full') stats.full++;
      else stats.draft++;
    }
    stats.ms = performance.now() - start;
    // The next frame is the one the clock has reached; wait for its time.
    const due = Math.floor((performance.now() - start) / period) + 1;
    n = Math.max(n + 1, due);
    const wait = start + (n - 1) * period - performance.now();
    if (wait > 0) await sleep(wait);
  }
}

function drawBar() {
  const bar = $('cache-bar');
  const width = Math.max(1, Math.round(bar.clientWidth));
  if (bar.width !== width) bar.width = width;
  const g = bar.getContext('2d');
  g.clearRect(0, 0, bar.width, bar.height);
  if (!page.state || !page.cache) return;
  const last = Math.max(1, page.state.duration - 1);
  const cell = bar.width / (last + 1);
  g.fillStyle = '#3c9a4a';
  let ready = 0;
  for (const [a, b] of page.cache.ready) {
    g.fillRect(Math.floor(a * cell), 0, Math.ceil((b - a + 1) * cell), bar.height);
    ready += b - a + 1;
  }
  document.body.dataset.cacheReady = String(ready);
  const mib = (bytes) => (bytes / 1048576).toFixed(0);
  bar.title = `Frames ready for playback at full quality: ${ready} of ${page.state.duration} (${mib(page.cache.bytes)} of ${mib(page.cache.limit)} MiB${page.cache.full ? ', full' : ''})`;
}

async function pollCache() {
  for (;;) {
    try {
      if (page.state) {
        page.cache = await (await api('GET', `/api/cache?${lookQuery()}`)).json();
        drawBar();
      }
    } catch (e) {
      // The bar waits for the next poll; a server that is gone shows in every other request.
    }
    await sleep(page.playing ? 1000 : 400);
  }
}

export function wirePlayback() {
  onSpaceTap(togglePlay);
  window.addEventListener('resize', drawBar);
  pollCache();
}
