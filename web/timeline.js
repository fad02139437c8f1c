// The timeline under the frame: scrubbing asks for draft frames and a full one where it
// rests; play steps through the composition at its frame rate in draft.
import { $, page, onState } from './page.js';
import { inOrder, refreshState } from './connection.js';
import { requestFrame } from './viewer.js';

export function setFrame(frame, quality) {
  page.frame = frame;
  $('timeline').value = String(frame);
  $('frame-number').textContent = String(frame);
  document.body.dataset.frame = String(frame);
  requestFrame(quality);
  inOrder(refreshState).catch(() => {});
}

async function play() {
  const s = page.state;
  const step = 1000 / s.frame_rate;
  while (page.playing) {
    const started = performance.now();
    page.frame = (page.frame + 1) % s.duration;
    $('timeline').value = String(page.frame);
    $('frame-number').textContent = String(page.frame);
    await requestFrame('draft');
    const wait = step - (performance.now() - started);
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  }
}

export function wireTimeline() {
  const t = $('timeline');
  onState((state) => {
    t.max = String(state.duration - 1);
  });
  t.addEventListener('input', () => setFrame(Number(t.value), 'draft'));
  t.addEventListener('change', () => setFrame(Number(t.value), 'full'));
  $('play').addEventListener('click', () => {
    page.playing = !page.playing;
    $('play').innerHTML = page.playing ? '&#9632;' : '&#9654;';
    if (page.playing) play();
    else setFrame(page.frame, 'full');
  });
}
