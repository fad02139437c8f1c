// The timeline under the frame: scrubbing asks for draft frames and a full one where it
// rests; play (playback.js) steps through the composition at its frame rate. Every frame
// comes with the values at it, which the panel shows.
import { $, page, onState } from './page.js';
import { requestFrame } from './viewer.js';
import { togglePlay } from './playback.js';

export function setFrame(frame, quality) {
  page.frame = frame;
  $('timeline').value = String(frame);
  $('frame-number').textContent = String(frame);
  document.body.dataset.frame = String(frame);
  // The frame's view brings the values at it, so the panel follows the playhead.
  requestFrame(quality);
}

export function wireTimeline() {
  const t = $('timeline');
  onState((state) => {
    t.max = String(state.duration - 1);
  });
  t.addEventListener('input', () => setFrame(Number(t.value), 'draft'));
  t.addEventListener('change', () => setFrame(Number(t.value), 'full'));
  $('play').addEventListener('click', togglePlay);
}
