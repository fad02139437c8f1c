// The workspace of `tavro serve` in a real browser (Debian's chromium, headless): keyframes
// with the stopwatch, the diamonds and the keyframe buttons; numbers that scrub; the viewer's
// zoom, pan, resolution, quality, pixel readout and mask vertices; playback at full quality
// from the frames kept while the page was idle. Each step that fails leaves a screenshot.
//
//   node workspace_test.js TAVRO SOURCE_DIR WORK_DIR
//
// Exit code 0 when every step passed, 1 on a failure, 77 when chromium cannot start here.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const rig = require('./rig');
const { SKIP, sleep, frames, param, frameHash, waitFullFrameAfter } = rig;

const [tavro, sourceDir, workDir] = process.argv.slice(2);

const state = (page) => page.evaluate(() => window.tavro.state);

async function setFrame(page, frame) {
  const n = await frames(page);
  await page.$eval(
    '#timeline',
    (t, f) => {
      t.value = String(f);
      t.dispatchEvent(new Event('input'));
      t.dispatchEvent(new Event('change'));
    },
    frame,
  );
  await page.waitForFunction(
    (c, f) => Number(document.body.dataset.frames) > c && document.body.dataset.shownFrame === String(f) &&
      document.body.dataset.frameQuality === 'full' && window.tavro.frame === f,
    { timeout: 20000 },
    n,
    frame,
  );
}

// A screen point of a composition point, through the viewer's zoom and pan.
async function screenOf(page, x, y) {
  return page.evaluate(
    (cx, cy) => {
      const v = window.tavro.view;
      const stage = document.getElementById('stage');
      const r = stage.getBoundingClientRect();
      return [r.left + stage.clientLeft + v.x + cx * v.zoom, r.top + stage.clientTop + v.y + cy * v.zoom];
    },
    x,
    y,
  );
}

async function typeInto(page, selector, text) {
  const box = await page.$(selector);
  await box.click({ clickCount: 3 });
  await box.type(text);
  await box.press('Enter');
}

async function main() {
  const { project, shots } = rig.workFolder(sourceDir, workDir);

  const executablePath = rig.findChromium();
  if (!executablePath) return SKIP;
  // 64 MiB: the ring's 60 frames at full size (0.9 MB each) fit.
  const { server, url } = await rig.startServer(tavro, project, ['--frame-cache', '64']);
  let browser;
  try {
    browser = await rig.launch(executablePath);
    if (!browser) return SKIP;
    const problems = [];
    const page = await rig.newPage(browser, problems);
    // Each step checks one thing a designer does.
    const step = rig.stepper({ shots, currentPage: () => page, problems });
    const dialogs = [];
    page.on('dialog', async (d) => {
      dialogs.push(d.message());
      await d.accept();
    });

    await rig.load(page, url);

    await step('header', async () => {
      const header = await page.$eval('#project', (e) => [e.textContent, e.title]);
      assert.deepEqual(header, ['ring.json', project], 'the file name, its path in the tooltip');
    });

    // ---- keyframes ----------------------------------------------------------------------
    const reps = (await param(page, 'Repetitions')).index;
    const keysOf = async (name) => (await param(page, name)).keys;
    await step('stopwatch_on', async () => {
      assert.ok(await page.$eval('#param-6 .stopwatch', (b) => b !== null), 'Phase has a stopwatch');
      assert.equal(await page.$('#param-26 .stopwatch'), null, 'Offset cannot vary in time');
      assert.equal(await page.$eval(`#param-${reps} .stopwatch`, (b) => b.classList.contains('on')), false);
      await setFrame(page, 10);
      await page.click(`#param-${reps} .stopwatch`);
      await page.waitForFunction((i) => window.tavro.state.params.find((p) => p.index === i).keys.length === 1, {}, reps);
      assert.deepEqual(await keysOf('Repetitions'), [10]);
      assert.ok(await page.$eval(`#param-${reps} .stopwatch`, (b) => b.classList.contains('on')));
      assert.ok(await page.$eval(`#param-${reps}`, (r) => r.classList.contains('selected')));
      assert.equal(await page.$$eval('#keys .diamond', (d) => d.length), 1);
    });
    await step('value_makes_keyframe', async () => {
      await setFrame(page, 30);
      const n = await frames(page);
      await typeInto(page, `#param-${reps} input[type=number]`, '30');
      await waitFullFrameAfter(page, n);
      await page.waitForFunction((i) => window.tavro.state.params.find((p) => p.index === i).keys.length === 2, {}, reps);
      assert.deepEqual(await keysOf('Repetitions'), [10, 30]);
      assert.deepEqual(await page.$$eval('#keys .diamond', (d) => d.map((e) => [e.dataset.frame, e.classList.contains('at-playhead')])), [['10', false], ['30', true]]);
    });
    await step('previous_next_keyframe', async () => {
      await page.click('#prev-key');
      await page.waitForFunction(() => window.tavro.frame === 10 && document.body.dataset.shownFrame === '10');
      await page.keyboard.press('k');
      await page.waitForFunction(() => window.tavro.frame === 30 && document.body.dataset.shownFrame === '30');
      await page.keyboard.press('k');
      await page.keyboard.press('j');
      await page.waitForFunction(() => window.tavro.frame === 10 && document.body.dataset.shownFrame === '10');
    });
    await step('drag_diamond', async () => {
      // The diamonds are drawn again with every state: the place is read, not the element.
      const box = await page.$eval('#keys .diamond[data-frame="30"]', (d) => {
        const r = d.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      });
      const track = await page.$eval('#keys', (k) => {
        const r = k.getBoundingClientRect();
        return { x: r.x, width: r.width };
      });
      const x45 = track.x + (track.width * 45) / 59;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(box.x + box.width / 2 + ((x45 - box.x - box.width / 2) * i) / 5, box.y + 5);
      await page.mouse.up();
      await page.waitForFunction((i) => window.tavro.state.params.find((p) => p.index === i).keys[1] === 45, {}, reps);
      assert.deepEqual(await keysOf('Repetitions'), [10, 45]);
      await page.screenshot({ path: path.join(shots, 'keyframes.png') });
    });
    await step('delete_key_and_undo', async () => {
      // Clicked where it is, as in the drag: the diamond may be drawn again under the click.
      const at = await page.$eval('#keys .diamond[data-frame="10"]', (d) => {
        const r = d.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      await page.mouse.click(at.x, at.y);
      await page.keyboard.press('Delete');
      await page.waitForFunction((i) => window.tavro.state.params.find((p) => p.index === i).keys.length === 1, {}, reps);
      assert.deepEqual(await keysOf('Repetitions'), [45]);
      await page.keyboard.down('Control');
      await page.keyboard.press('z');
      await page.keyboard.up('Control');
      await page.waitForFunction((i) => window.tavro.state.params.find((p) => p.index === i).keys.length === 2, {}, reps);
      assert.deepEqual(await keysOf('Repetitions'), [10, 45]);
    });
    await step('stopwatch_off_asks', async () => {
      await setFrame(page, 45);
      await page.click(`#param-${reps} .stopwatch`);
      await page.waitForFunction((i) => window.tavro.state.params.find((p) => p.index === i).keys.length === 0, {}, reps);
      assert.equal(dialogs.length, 1, 'asked before removing them');
      assert.match(dialogs[0], /Remove the 2 keyframes of "Repetitions"/);
      assert.equal((await param(page, 'Repetitions')).value, 30, 'the value at the playhead stays');
      assert.equal(await page.$$eval('#keys .diamond', (d) => d.length), 0);
      // Back, for the saved file.
      await page.click('#undo');
      await page.waitForFunction((i) => window.tavro.state.params.find((p) => p.index === i).keys.length === 2, {}, reps);
    });

    // ---- scrubbable numbers -------------------------------------------------------------
    const xoff = await param(page, 'X Offset');
    await step('scrub_number', async () => {
      await setFrame(page, 0);
      const sel = `#param-${xoff.index} input[type=number]`;
      const step1 = await page.evaluate((p) => {
        const range = p.slider[1] - p.slider[0];
        return Math.max(Math.pow(10, Math.floor(Math.log10(range / 100))), Math.pow(10, -p.precision));
      }, xoff);
      const box = await (await page.$(sel)).boundingBox();
      const drag = async (dx, key) => {
        const before = (await param(page, 'X Offset')).value;
        const n = await frames(page);
        if (key) await page.keyboard.down(key);
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        for (let i = 1; i <= 4; i++) await page.mouse.move(box.x + box.width / 2 + (dx * i) / 4, box.y + box.height / 2);
        await page.mouse.up();
        if (key) await page.keyboard.up(key);
        await page.waitForFunction(
          (b) => window.tavro.state.params.find((p) => p.ui_name === 'X Offset').value !== b && !window.tavro.buttonDown,
          { timeout: 20000 },
          before,
        );
        await waitFullFrameAfter(page, n);
        return (await param(page, 'X Offset')).value - before;
      };
      const close = (a, b) => Math.abs(a - b) < 1e-6 * Math.max(1, Math.abs(b));
      const plain = await drag(20);
      assert.ok(close(plain, 20 * step1), `20 px right: ${plain}, step ${step1}`);
      const fast = await drag(-8, 'Shift');
      assert.ok(close(fast, -80 * step1), `8 px left with Shift: ${fast}`);
      const fine = await drag(10, 'Control');
      assert.ok(close(fine, 1 * step1), `10 px right with Ctrl: ${fine}`);
      // A click without a drag types as before.
      const n = await frames(page);
      await typeInto(page, sel, '7');
      await waitFullFrameAfter(page, n);
      assert.equal((await param(page, 'X Offset')).value, 7);
      await page.click('#stage'); // the number box lets go of the keyboard
    });

    // ---- the viewer ----------------------------------------------------------------------
    const view = () => page.evaluate(() => ({ ...window.tavro.view }));
    await step('zoom_choices', async () => {
      for (const [choice, zoom] of [['2', 2], ['0.5', 0.5], ['1', 1]]) {
        await page.select('#zoom', choice);
        assert.equal((await view()).zoom, zoom);
        assert.equal(await page.$eval('#frame', (f) => f.style.width), `${640 * zoom}px`);
      }
      await page.select('#zoom', 'fit');
      const v = await view();
      const stage = await page.$eval('#stage', (s) => [s.clientWidth, s.clientHeight]);
      assert.ok(Math.abs(Math.min(stage[0] / 640, stage[1] / 360) - v.zoom) < 1e-9, 'fit');
    });
    await step('wheel_zoom_at_pointer', async () => {
      const [sx, sy] = await screenOf(page, 400, 100);
      const zoom = (await view()).zoom;
      await page.mouse.move(sx, sy);
      await page.mouse.wheel({ deltaY: -300 });
      await page.waitForFunction((z) => window.tavro.view.zoom > z * 1.2, {}, zoom);
      const [ax, ay] = await screenOf(page, 400, 100);
      assert.ok(Math.hypot(ax - sx, ay - sy) < 0.5, `the point under the pointer stays: ${[sx, sy]} -> ${[ax, ay]}`);
    });
    await step('pan', async () => {
      const before = await view();
      const [sx, sy] = await screenOf(page, 320, 180);
      await page.mouse.move(sx, sy);
      await page.mouse.down({ button: 'middle' });
      await page.mouse.move(sx + 40, sy + 25, { steps: 4 });
      await page.mouse.up({ button: 'middle' });
      const near = (a, b, what) => assert.ok(Math.hypot(a[0] - b[0], a[1] - b[1]) < 1e-6, `${what}: ${a}`);
      const v = await view();
      near([v.x - before.x, v.y - before.y], [40, 25], 'middle button');
      await page.keyboard.down('Space');
      await page.mouse.down();
      await page.mouse.move(sx + 10, sy + 5, { steps: 4 });
      await page.mouse.up();
      await page.keyboard.up('Space');
      const w = await view();
      near([w.x - v.x, w.y - v.y], [-30, -20], 'space-drag');
      assert.equal(await page.evaluate(() => window.tavro.playing), false, 'a space-drag does not play');
    });
    await step('pixel_under_pointer', async () => {
      const [sx, sy] = await screenOf(page, 200.5, 180.5);
      await page.mouse.move(sx, sy);
      const text = await page.$eval('#pixel', (e) => e.textContent);
      const expected = await page.evaluate(() => {
        const c = document.getElementById('frame');
        return Array.from(c.getContext('2d').getImageData(Math.floor((200.5 * c.width) / 640), Math.floor((180.5 * c.height) / 360), 1, 1).data);
      });
      assert.equal(text, `x 200  y 180  RGBA ${expected.join(' ')}`);
    });
    await step('resolution_and_quality', async () => {
      const widths = {};
      for (const [res, width] of [['2', 320], ['3', 214], ['4', 160], ['1', 640]]) {
        const n = await frames(page);
        await page.select('#resolution', res);
        await waitFullFrameAfter(page, n);
        widths[res] = await page.$eval('#frame', (f) => f.width);
        assert.equal(widths[res], width, `resolution ${res}`);
        const shown = parseFloat(await page.$eval('#frame', (f) => f.style.width));
        assert.ok(Math.abs(shown - 640 * (await view()).zoom) < 0.01, `shown at the same size: ${shown}`);
      }
      await setFrame(page, 5);
      const high = await frameHash(page);
      let n = await frames(page);
      await page.select('#render-quality', '0');
      await waitFullFrameAfter(page, n);
      assert.notEqual(await frameHash(page), high, 'draft quality renders otherwise');
      n = await frames(page);
      await page.select('#render-quality', '1');
      await waitFullFrameAfter(page, n);
      assert.equal(await frameHash(page), high);
    });
    await step('drag_mask_vertex', async () => {
      await page.select('#zoom', 'fit');
      await page.click('#show-path');
      const v0 = (await state(page)).path.vertices[0];
      const [sx, sy] = await screenOf(page, v0[0], v0[1]);
      const zoom = (await view()).zoom;
      const n = await frames(page);
      const shownBefore = await page.evaluate(() => window.tavro.shownQualities.length);
      await page.mouse.move(sx, sy);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) {
        await page.mouse.move(sx + (30 * i) / 6, sy - (12 * i) / 6);
        await sleep(40);
      }
      // A slow build may answer the first move after the last: the button stays down until
      // a draft frame of the drag is shown, as a hand that holds still would.
      await page.waitForFunction(
        (b) => window.tavro.shownQualities.slice(b).includes('draft'), { timeout: 20000 }, shownBefore);
      await page.mouse.up();
      await waitFullFrameAfter(page, n);
      const qualities = await page.evaluate((b) => window.tavro.shownQualities.slice(b), shownBefore);
      assert.ok(qualities.includes('draft'), `draft frames while dragging: ${qualities}`);
      await page.waitForFunction((x) => window.tavro.state.path.vertices[0][0] !== x, {}, v0[0]);
      const moved = (await state(page)).path.vertices[0];
      assert.ok(Math.abs(moved[0] - (v0[0] + 30 / zoom)) < 1e-6 && Math.abs(moved[1] - (v0[1] - 12 / zoom)) < 1e-6, `moved to ${moved}`);
      assert.ok(Math.abs(moved[4] - moved[0] - (v0[4] - v0[0])) < 1e-6, 'the tangents move with it');
      // The drag is one step to undo.
      await page.click('#undo');
      await page.waitForFunction((x) => window.tavro.state.path.vertices[0][0] === x, {}, v0[0]);
      await page.click('#redo');
      await page.waitForFunction((x) => window.tavro.state.path.vertices[0][0] === x, {}, moved[0]);
      page.movedVertex = moved;
    });

    // ---- playback ------------------------------------------------------------------------
    const play = async (ms) => {
      await page.click('#play');
      await sleep(ms);
      await page.click('#play');
      await page.waitForFunction(() => !window.tavro.playing);
      return page.evaluate(() => window.tavro.playStats);
    };
    const measured = {};
    await step('frames_ready_while_idle', async () => {
      await page.click('#show-path');
      await page.waitForFunction(() => document.body.dataset.cacheReady === '60', { timeout: 90000 });
      const green = await page.$eval('#cache-bar', (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) n += d[i + 1] > 100 && d[i + 3] > 0;
        return n / (c.width * c.height);
      });
      assert.ok(green > 0.95, `the bar shows every frame ready (${green})`);
      await page.screenshot({ path: path.join(shots, 'cache_ready.png') });
    });
    await step('play_full_where_ready', async () => {
      const stats = await play(2000);
      measured.full = (stats.frames * 1000) / stats.ms;
      // How fast is for bench/ and the notes; here: every frame shown was a kept one.
      assert.equal(stats.draft, 0, `every frame full: ${JSON.stringify(stats)}`);
      assert.ok(stats.full > 5, `frames shown: ${JSON.stringify(stats)}`);
    });
    await step('play_draft_elsewhere', async () => {
      const n = await frames(page);
      const yoff = (await param(page, 'Y Offset')).index;
      await typeInto(page, `#param-${yoff} input[type=number]`, '3');
      await waitFullFrameAfter(page, n);
      await page.waitForFunction(() => Number(document.body.dataset.cacheReady) < 60);
      const stats = await play(2000);
      measured.draft = (stats.frames * 1000) / stats.ms;
      assert.ok(stats.draft > 0, `drafts where nothing is ready: ${JSON.stringify(stats)}`);
    });
    console.log(`playback (for the notes, not checked): ${measured.full.toFixed(1)} fps from kept full frames, ${measured.draft.toFixed(1)} fps in draft; the composition runs at 30`);

    await step('saved', async () => {
      await page.click('#save');
      await page.waitForFunction(() => document.body.dataset.dirty === 'false');
      const saved = JSON.parse(fs.readFileSync(project, 'utf8'));
      const keys = saved.effect.params.Repetitions.keyframes.map((k) => k.frame);
      assert.deepEqual(keys, [10, 45], 'the keyframes saved in the project form');
      const v = saved.layers[0].masks[0].vertices[0];
      assert.ok(Math.abs(v.x - page.movedVertex[0]) < 1e-6, `the mask vertex saved: ${v.x}`);
    });

    // The picture for docs/serve-page.png: Repetitions' keyframes on the timeline with the
    // playhead on one, the viewer zoomed to 400 % on the right of the ring with the path,
    // and the pixel under the pointer on an instance.
    await step('docs_picture', async () => {
      await page.click('#group-2 > .row .twirl');
      await page.click(`#param-${reps} .name`);
      await setFrame(page, 45);
      assert.equal(await page.$$eval('#keys .diamond.at-playhead', (d) => d.length), 1);
      await page.click('#show-path');
      await page.waitForFunction(() => window.tavro.centres.length > 0);
      await page.select('#zoom', '2');
      // The upper left of the ring brought to the middle of the stage, then the wheel there.
      const [tx, ty] = await screenOf(page, 250, 110);
      const middle = await page.$eval('#stage', (e) => {
        const r = e.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      });
      await page.mouse.move(tx, ty);
      await page.mouse.down({ button: 'middle' });
      await page.mouse.move(middle[0], middle[1], { steps: 4 });
      await page.mouse.up({ button: 'middle' });
      await page.mouse.wheel({ deltaY: -462 });
      await page.waitForFunction(() => window.tavro.view.zoom > 3.9);
      const centre = await page.evaluate(() => {
        const c = window.tavro.centres;
        return c.reduce((a, b) => (Math.hypot(b[0] - 250, b[1] - 110) < Math.hypot(a[0] - 250, a[1] - 110) ? b : a));
      });
      await page.mouse.move(...(await screenOf(page, centre[0], centre[1])));
      await page.waitForFunction(() => / [1-9]\d*$/.test(document.getElementById('pixel').textContent));
      await page.waitForFunction(() => document.body.dataset.cacheReady === '60', { timeout: 90000 });
      await page.screenshot({ path: path.join(shots, 'serve-page.png') });
    });

    console.log(`browser workspace test passed; screenshots in ${shots}`);
    return 0;
  } finally {
    if (browser) await browser.close();
    server.kill('SIGTERM');
  }
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(`browser workspace test failed: ${e.message}\n${e.stack || e}`);
    process.exit(1);
  },
);
