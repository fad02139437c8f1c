// The page of `tavro serve` in a real browser (Debian's chromium, headless): a user's
// session from opening the page to saving, checked on what the page shows and on the saved
// project as `tavro params` reads it.
//
//   node serve_test.js TAVRO SOURCE_DIR WORK_DIR [STEP...]
//
// Each step is named; a step that fails takes a screenshot (WORK_DIR/screenshots/FAILED-*.png)
// and says which step it was and where. Any script error in the page fails the step it
// happened in. With STEP words given, only the steps whose names contain one of them run
// (the opening step always does). The page's own timings (input event to painted frame) are
// printed at the end; they are figures to read, not checks.
//
// Exit code 0 when every step passed, 1 on a failure, 77 when chromium cannot start here.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const rig = require('./rig');
const { SKIP, sleep, frames, param, frameHash, waitFullFrameAfter } = rig;

const [tavro, sourceDir, workDir, ...only] = process.argv.slice(2);

function get(port, urlPath, headers = {}) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path: urlPath, headers }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      })
      .on('error', reject);
  });
}

// The row of the parameter the panel calls name (check boxes by their label).
const row = (name) => `.row[data-name="${name}"]`;
const status = (page) => page.$eval('#status', (e) => e.textContent);

// Opens a folded group by its twirl, as a user does.
async function unfold(page, group) {
  if (await page.$eval(row(group), (r) => r.parentElement.classList.contains('folded')))
    await page.click(`${row(group)} .twirl`);
}

// Sets a number box as a user types into it.
async function typeInto(page, name, text) {
  const n = await frames(page);
  const box = await page.$(`${row(name)} input[type=number]`);
  await box.click({ clickCount: 3 });
  await box.type(text);
  await box.press('Enter');
  await waitFullFrameAfter(page, n);
}

// Drags a slider from near its left end over fraction of its track in steps, gap ms apart.
async function dragSlider(page, name, fraction, steps, gap) {
  const slider = await page.$(`${row(name)} input[type=range]`);
  const track = await slider.boundingBox();
  const n = await frames(page);
  await page.mouse.move(track.x + 4, track.y + track.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(track.x + 4 + (track.width * fraction * i) / steps, track.y + track.height / 2);
    await sleep(gap);
  }
  await page.mouse.up();
  await waitFullFrameAfter(page, n);
}

// The undo button pressed once, and the full frame after it shown.
async function undoOnce(page) {
  const n = await frames(page);
  await page.click('#undo');
  await waitFullFrameAfter(page, n);
}

// The editor's plot corners of a curve parameter, in page pixels: at(x, y) for a curve point.
async function curvePlot(page, name) {
  const { control, points } = await page.evaluate((n) => {
    const s = window.tavro.state;
    const p = s.params.find((q) => q.ui_name === n);
    return { control: s.panel.controls.find((c) => c.index === p.index), points: p.value.points };
  }, name);
  const [x0, y0, x1, y1] = control.plot;
  const box = await (await page.$('#editors')).boundingBox();
  return { points, control, box, at: (x, y) => [box.x + x0 + (x1 - x0) * x, box.y + y0 + (y1 - y0) * y] };
}

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  if (v.length === 0) return NaN;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

async function openPage(browser, url, problems) {
  const page = await rig.newPage(browser, problems);
  // Chromium logs every answer that is not 2xx as an error of the console; the page expects
  // some (409 for a frame overtaken, 4xx for a value refused) and handles them itself.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource'))
      problems.push(`console error: ${m.text()}`);
  });
  await rig.load(page, url);
  return page;
}

async function main() {
  const { project, shots } = rig.workFolder(sourceDir, workDir);
  const hdProject = path.join(workDir, 'ring_hd.json');
  fs.copyFileSync(path.join(sourceDir, 'bench', 'ring_hd.json'), hdProject);

  const executablePath = rig.findChromium();
  if (!executablePath) return SKIP;
  const servers = [];
  let browser;
  const problems = []; // script errors in the page, taken by the step they happen in
  let page = null;
  const timings = {};
  const step = rig.stepper({ shots, currentPage: () => page, problems, only });

  try {
    const ring = await rig.startServer(tavro, project);
    servers.push(ring.server);

    await step('requests without the token are refused', async () => {
      for (const p of ['/', '/api/state', '/app.js', '/panel.js']) {
        const r = await get(ring.port, p);
        assert.equal(r.status, 403, `${p} without the token`);
      }
    }, true);

    browser = await rig.launch(executablePath);
    if (!browser) return SKIP;

    let opened;
    await step('open', async () => {
      page = await openPage(browser, ring.url, problems);
      // The token left the address bar once the cookie held it.
      assert.equal(new URL(page.url()).search, '');
      // The header names the file; the folder it lies in only in the tooltip.
      assert.deepEqual(await page.$eval('#project', (e) => [e.textContent, e.title]), ['ring.json', project]);
      await page.screenshot({ path: path.join(shots, '1_opened.png') });
      opened = await frameHash(page);
    }, true);

    let afterReps;
    await step('Repetitions typed', async () => {
      await typeInto(page, 'Repetitions', '24');
      assert.equal((await param(page, 'Repetitions')).value, 24);
      afterReps = await frameHash(page);
      assert.notEqual(afterReps, opened, 'the frame after Repetitions changed');
      await page.screenshot({ path: path.join(shots, '2_repetitions.png') });
    });

    // Dragging its slider shows draft frames on the way and a full one where it rests; the
    // slider stays the one under the mouse all along; the drag is one step to undo.
    await step('Repetitions slider dragged', async () => {
      await page.$eval(`${row('Repetitions')} input[type=range]`, (e) => (e.dataset.marked = 'yes'));
      const shownBefore = await page.evaluate(() => window.tavro.shownQualities.length);
      const valueBefore = (await param(page, 'Repetitions')).value;
      await dragSlider(page, 'Repetitions', 0.4, 8, 40);
      const qualities = await page.evaluate((b) => window.tavro.shownQualities.slice(b), shownBefore);
      assert.ok(qualities.includes('draft'), `draft frames while dragging: ${qualities}`);
      assert.equal(qualities[qualities.length - 1], 'full');
      assert.equal(await page.$eval(`${row('Repetitions')} input[type=range]`, (e) => e.dataset.marked), 'yes');
      const dragged13 = (await param(page, 'Repetitions')).value;
      assert.ok(dragged13 > 24, `Repetitions dragged up to ${dragged13}`);
      assert.equal(await page.$eval(`${row('Repetitions')} input[type=number]`, (e) => Number(e.value)), dragged13);
      await undoOnce(page);
      assert.equal((await param(page, 'Repetitions')).value, valueBefore, 'one undo takes the whole drag back');
      assert.equal(await page.$eval(`${row('Repetitions')} input[type=number]`, (e) => Number(e.value)), valueBefore);
    });

    // Back to 24 by typing, for the checks of the saved file; a typed value is one undo
    // step, and so is a popup choice.
    await step('typed value and popup choice are one undo step each', async () => {
      await typeInto(page, 'Repetitions', '31');
      await typeInto(page, 'Repetitions', '24');
      assert.equal((await param(page, 'Repetitions')).value, 24);
      await undoOnce(page);
      assert.equal((await param(page, 'Repetitions')).value, 31);
      await page.click('#redo');
      await page.waitForFunction(() => window.tavro.state.params.find((p) => p.ui_name === 'Repetitions').value === 24);
      const offset = (await param(page, 'Offset')).value;
      await unfold(page, 'Position Controls');
      const n = await frames(page);
      await page.select(`${row('Offset')} select`, String(offset === 1 ? 2 : 1));
      // A full frame asked for before the choice (after the redo) may come first: wait for
      // the state that holds the choice, then for a full frame after it.
      await page.waitForFunction(
          (was) => window.tavro.state.params.find((p) => p.ui_name === 'Offset').value !== was, {}, offset);
      await waitFullFrameAfter(page, n);
      assert.notEqual((await param(page, 'Offset')).value, offset);
      await undoOnce(page);
      assert.equal((await param(page, 'Offset')).value, offset, 'one undo takes the popup choice back');
      assert.equal((await param(page, 'Repetitions')).value, 24, 'and nothing before it');
    });

    // Hovering the editors' picture where no control is answers nothing and shows nothing.
    await step('hover outside the editors', async () => {
      const box = await (await page.$('#editors')).boundingBox();
      const controls = await page.evaluate(() => window.tavro.state.panel.controls.map((c) => c.frame));
      // The lowest point of the picture below every control, else its bottom right corner.
      const below = Math.max(...controls.map((f) => f[3]));
      const y = box.y + Math.min(box.height - 2, below + 4);
      for (const x of [box.x + 3, box.x + box.width / 2, box.x + box.width - 3]) {
        await page.mouse.move(x, y);
        await sleep(60);
      }
      assert.equal(await status(page), '', 'the status line after hovering outside a control');
    });

    let dragged;
    // The middle point of "Opacity (TP)" dragged down in its editor: the curve is redrawn,
    // its value changes, and so does the frame; undo takes the gesture back in one step.
    await step('curve point dragged', async () => {
      const { points, at } = await curvePlot(page, 'Opacity (TP)');
      const middle = points[1];
      const panelsBefore = await page.evaluate(() => Number(document.body.dataset.panels));
      const n = await frames(page);
      await page.mouse.move(...at(middle.x, middle.y));
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(...at(middle.x, middle.y - (0.6 * i) / 5));
      await page.mouse.up();
      await waitFullFrameAfter(page, n);
      await page.waitForFunction((b) => Number(document.body.dataset.panels) > b, {}, panelsBefore);
      dragged = (await param(page, 'Opacity (TP)')).value.points;
      assert.ok(dragged[1].y < middle.y - 0.3, `the middle point moved down (y ${dragged[1].y})`);
      assert.notEqual(await frameHash(page), afterReps, 'the frame after the curve changed');
      await page.screenshot({ path: path.join(shots, '3_curve.png') });
      await undoOnce(page);
      assert.ok(Math.abs((await param(page, 'Opacity (TP)')).value.points[1].y - middle.y) < 1e-6, 'undo');
      await page.click('#redo');
      await page.waitForFunction((y) => Math.abs(window.tavro.state.params.find((p) => p.ui_name === 'Opacity (TP)').value.points[1].y - y) < 1e-6, {}, dragged[1].y);
    });

    // A click on the editor's title row that the module does not turn into a drag, then a
    // drag on a curve: the editors still take it.
    await step('click then drag in the editors', async () => {
      const { control, box } = await curvePlot(page, 'Size (TP)');
      const title = await page.evaluate(() => {
        const s = window.tavro.state;
        const p = s.params.find((q) => q.ui_name === 'Editor (TP)');
        return s.panel.controls.find((c) => c.index === p.index).frame;
      });
      const clicked = await frames(page);
      await page.mouse.click(box.x + (title[0] + title[2]) / 2, box.y + title[1] + 3);
      await waitFullFrameAfter(page, clicked); // the release asks for a full frame
      assert.equal(await status(page), '', 'no error after the click');
      const { points, at } = await curvePlot(page, 'Size (TP)');
      const n = await frames(page);
      await page.mouse.move(...at(points[1].x, points[1].y));
      await page.mouse.down();
      for (let i = 1; i <= 3; i++) await page.mouse.move(...at(points[1].x, points[1].y - (0.3 * i) / 3));
      await page.mouse.up();
      await waitFullFrameAfter(page, n);
      await page.waitForFunction(
        (y) => window.tavro.state.params.find((p) => p.ui_name === 'Size (TP)').value.points[1].y < y - 0.1,
        { timeout: 5000 }, points[1].y,
      ).catch(() => assert.fail('the drag after the click moved no point'));
      assert.equal(await status(page), '', `no error after the drag (control ${control.index})`);
      await undoOnce(page);
    });

    // "X & Y Separate" off: the module renames the X slider and greys out the Y one.
    await step('X & Y Separate off', async () => {
      const before = [await param(page, 'X Scale Random'), await param(page, 'Y Scale Random')];
      assert.deepEqual([before[0].name, before[1].enabled], ['X Scale Random', true]);
      await unfold(page, 'Scale Controls');
      await unfold(page, 'Random Instance Scale');
      await page.click(`${row('X & Y Separate')} input[type=checkbox]`);
      await page.waitForFunction((sel) => document.querySelector(`${sel} .name`).textContent === 'Scale Random', {}, row('X Scale Random'));
      assert.ok(await page.$eval(row('Y Scale Random'), (e) => e.classList.contains('disabled')));
      assert.ok(await page.$eval(`${row('Y Scale Random')} input[type=number]`, (e) => e.disabled));
      await page.screenshot({ path: path.join(shots, '4_separate_off.png') });
    });

    // The three "Random Instance ..." groups each show their whole name.
    await step('group names shown whole', async () => {
      for (const group of ['Random Instance Scale', 'Random Instance Offset', 'Random Instance Rotation']) {
        const shown = await page.$eval(`${row(group)} .name`, (e) => ({
          text: e.textContent, cut: e.scrollWidth > e.clientWidth + 1, visible: e.offsetWidth > 0,
        }));
        if (!shown.visible) continue; // inside a folded group
        assert.equal(shown.text, group);
        assert.ok(!shown.cut, `"${group}" is cut`);
      }
    });

    // The path the instances follow and their centres from the frame plan, over the frame.
    await step('path and centres shown', async () => {
      await page.click('#show-path');
      await page.waitForFunction(() => document.body.dataset.centres === '24');
      assert.ok(await page.$eval('#overlay', (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        return d.some((v, i) => i % 4 === 3 && v > 0);
      }), 'the path is drawn');
    });

    // Scrubbing to another frame shows that frame.
    await step('scrub to frame 30', async () => {
      const n = await frames(page);
      const frame0 = await frameHash(page);
      await page.$eval('#timeline', (t) => {
        t.value = '30';
        t.dispatchEvent(new Event('input'));
        t.dispatchEvent(new Event('change'));
      });
      // A frame 0 still on its way from the change before may arrive first.
      await page.waitForFunction(
        (c) => Number(document.body.dataset.frames) > c && document.body.dataset.shownFrame === '30' &&
          document.body.dataset.frameQuality === 'full',
        { timeout: 20000 },
        n,
      );
      assert.notEqual(await frameHash(page), frame0, 'frame 30 differs from frame 0');
      await page.screenshot({ path: path.join(shots, '5_frame30.png') });
    });

    // "Phase" has two keyframes: its controls show its value at the playhead, frame by frame.
    await step('panel follows the playhead', async () => {
      for (const frame of [5, 30, 47]) {
        const n = await frames(page);
        await page.$eval('#timeline', (t, f) => {
          t.value = String(f);
          t.dispatchEvent(new Event('input'));
          t.dispatchEvent(new Event('change'));
        }, frame);
        await page.waitForFunction(
          (c, f) => Number(document.body.dataset.frames) > c && document.body.dataset.shownFrame === String(f) &&
            document.body.dataset.frameQuality === 'full',
          { timeout: 20000 }, n, frame);
        const expected = JSON.parse(execFileSync(tavro, ['params', project, '--frame', String(frame), '--json']))
          .params.find((p) => p.name === 'Phase').value;
        await page.waitForFunction(
          (sel, v) => Math.abs(Number(document.querySelector(`${sel} input[type=number]`).value) - v) < 0.01,
          { timeout: 5000 }, row('Phase'), expected,
        ).catch(async () => {
          const shown = await page.$eval(`${row('Phase')} input[type=number]`, (e) => e.value);
          assert.fail(`frame ${frame}: Phase shows ${shown}, the project holds ${expected}`);
        });
      }
    });

    // A slider change asks for the frame once, and for no editor picture: no curve changed.
    await step('one round trip a slider change', async () => {
      const requests = [];
      const seen = (r) => requests.push(new URL(r.url()).pathname);
      page.on('request', seen);
      const panels = await page.evaluate(() => Number(document.body.dataset.panels));
      await dragSlider(page, 'Random Seed (S)', 0.3, 6, 60);
      page.off('request', seen);
      assert.equal(await page.evaluate(() => Number(document.body.dataset.panels)), panels,
        'no new editor picture after a slider change');
      assert.ok(!requests.includes('/api/panel'), `requests: ${requests.join(' ')}`);
      // Besides the changes, only the centres of the path overlay (shown since a step before)
      // and the playback bar's poll of the frames kept, which runs whatever the user does.
      const others = requests.filter((r) => r !== '/api/edit' && r !== '/api/plan' && r !== '/api/cache');
      assert.deepEqual(others, [], `each change is one request: ${requests.join(' ')}`);
      await undoOnce(page);
    });

    // Save, then the project as `tavro params` reads it holds every change, in the words
    // `tavro params --save` writes; "Saved." stays until the next change.
    await step('save', async () => {
      assert.equal(await page.evaluate(() => document.body.dataset.dirty), 'true');
      const n = await frames(page);
      await page.click('#save');
      await page.waitForFunction(() => document.body.dataset.dirty === 'false');
      await waitFullFrameAfter(page, n);
      await sleep(200);
      assert.equal(await status(page), 'Saved.');
      const saved = JSON.parse(execFileSync(tavro, ['params', project, '--json']));
      const value = (name) => saved.params.find((p) => p.name === name).value;
      assert.equal(value('Repetitions'), 24);
      assert.equal(value('X & Y Separate'), false);
      assert.ok(Math.abs(value('Opacity (TP)').points[1].y - dragged[1].y) < 1e-6);
      assert.equal(saved.params.find((p) => p.name === 'X Scale Random').panel_name, 'Scale Random');
      const file = JSON.parse(fs.readFileSync(project, 'utf8'));
      const again = path.join(workDir, 'resaved.json');
      execFileSync(tavro, ['params', project, '--save', again]);
      const tool = JSON.parse(fs.readFileSync(again, 'utf8'));
      assert.equal(file.effect.params['Mask Path'], 'Circle');
      assert.deepEqual(file.effect.params, tool.effect.params, 'saved as tavro params --save saves');
      await page.screenshot({ path: path.join(shots, '6_saved.png') });
      await typeInto(page, 'Repetitions', '25');
      assert.equal(await status(page), '', '"Saved." goes with the next change');
    });

    // The page's own timing on the ring at 640 x 360: slider input to painted draft frame.
    await step('timing: ring draft', async () => {
      await page.evaluate(() => (window.tavro.timings = []));
      await dragSlider(page, 'Repetitions', 0.5, 24, 50);
      const t = await page.evaluate(() => window.tavro.timings);
      timings['ring 640x360: slider input -> painted draft frame, median ms'] =
        median(t.filter((x) => x.quality === 'draft').map((x) => x.ms));
      await undoOnce(page);
    });

    // And on the ring at 1920 x 1080: slider release to painted full frame.
    await step('timing: HD full after release', async () => {
      const hd = await rig.startServer(tavro, hdProject);
      servers.push(hd.server);
      const hdPage = await openPage(browser, hd.url, problems);
      const full = [];
      for (let i = 0; i < 7; i++) {
        await hdPage.evaluate(() => (window.tavro.timings = []));
        await dragSlider(hdPage, 'Repetitions', 0.1 + 0.05 * (i % 3), 3, 40);
        const t = await hdPage.evaluate(() => window.tavro.timings.filter((x) => x.quality === 'full'));
        if (t.length > 0) full.push(t[t.length - 1]);
      }
      timings['ring 1920x1080: slider release -> painted full frame, median ms'] = median(full.map((x) => x.ms));
      // Where the time goes: until the answer came, reading it, drawing it, the next paint.
      for (const part of ['answer', 'read', 'draw', 'paint'])
        timings[`  of which ${part}`] = median(full.map((x) => x[part]));
      await hdPage.close();
    });

    for (const [what, ms] of Object.entries(timings)) console.log(`timing: ${what}: ${ms.toFixed(1)}`);
    console.log(`browser test passed; screenshots in ${shots}`);
    return 0;
  } finally {
    if (browser) await browser.close();
    for (const s of servers) s.kill('SIGTERM');
  }
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(`browser test failed: ${e.message}\n${e.stack || e}`);
    process.exit(1);
  },
);
