// The playground page in chromium: it loads cleanly, a dragged point moves
// the mouth, the demo session plays and scrubs with its plot, a faulty
// session shows the reader's message, and a phone-sized screen works. The
// screenshots go to the test output folder; docs/ keeps two of them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { browserSuite, kxmap, kxmapError, openPage, screenshot } from './browser.mjs';

// Screen pixels the lower lip is dragged down by.
const LIP_DRAG_PX = 30;
// The lower-lip centre point.
const LOWER_LIP_ID = 111;

const suite = browserSuite();

async function ready(env, options) {
  const opened = await openPage(suite.env, { path: 'index.html', ...options });
  await opened.page.locator('#status[data-ready="true"]').waitFor();
  return opened;
}

const weightOf = (page, name) =>
  page.locator(`#bars li[data-channel="${name}"]`).getAttribute('data-weight').then(Number);

describe('the playground page', () => {
  test('loads with no console error or failed request, all 18 bars at 0', async () => {
    const { page, problems } = await ready(suite.env);
    assert.equal(await page.locator('#bars li').count(), 18);
    const weights = await page.locator('#bars li').evaluateAll((lis) => lis.map((li) => Number(li.dataset.weight)));
    assert.deepEqual(weights, new Array(18).fill(0));
    assert.equal(await page.locator('#points .point-group').count(), 22);
    // The cost figure appears once the page has measured it.
    await page.locator('#update-cost[data-microseconds]').waitFor();
    assert.ok(Number(await page.locator('#update-cost').getAttribute('data-microseconds')) > 0);
    assert.deepEqual(problems, []);
  });

  test('dragging the lower lip down opens the mouth in the bars and the rig', async () => {
    const { page, problems } = await ready(suite.env);
    const mouthBefore = await page.locator('#rig-lip-lower').getAttribute('d');
    const point = page.locator(`#points .point-group[data-id="${LOWER_LIP_ID}"] .point`);
    // The camera view comes first, so the points may start below the fold.
    await point.scrollIntoViewIfNeeded();
    const box = await point.boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 5; ++step) await page.mouse.move(x, y + (LIP_DRAG_PX * step) / 5);
    await page.mouse.up();
    const ah = await weightOf(page, 'MTMouthAh');
    assert.ok(ah > 0.3, `MTMouthAh ${ah}`);
    assert.notEqual(await page.locator('#rig-lip-lower').getAttribute('d'), mouthBefore);
    await screenshot(page, 'points-mouth-open.png', { upTo: '#rig-panel' });

    // Reset brings the neutral face back; the keyboard moves a point too.
    await page.locator('#reset').click();
    assert.equal(await weightOf(page, 'MTMouthAh'), 0);
    assert.equal(await page.locator('#rig-lip-lower').getAttribute('d'), mouthBefore);
    await page.locator(`#points .point-group[data-id="${LOWER_LIP_ID}"]`).focus();
    for (let i = 0; i < 3; ++i) await page.keyboard.press('Shift+ArrowDown');
    assert.ok(await weightOf(page, 'MTMouthAh') > 0.3);

    // Set as neutral makes the open mouth the new rest: the weights go to 0.
    await page.locator('#set-neutral').click();
    assert.equal(await weightOf(page, 'MTMouthAh'), 0);
    assert.deepEqual(problems, []);
  });

  test('the 14-point layout calibrates and responds', async () => {
    const { page, problems } = await ready(suite.env);
    await page.locator('#layout').selectOption('14');
    assert.equal(await page.locator('#points .point-group').count(), 14);
    assert.equal(await weightOf(page, 'MTMouthAh'), 0);
    await page.locator(`#points .point-group[data-id="${LOWER_LIP_ID}"]`).focus();
    for (let i = 0; i < 3; ++i) await page.keyboard.press('Shift+ArrowDown');
    assert.ok(await weightOf(page, 'MTMouthAh') > 0.3);
    assert.equal(await page.locator('#editor-status').textContent(), '');
    assert.deepEqual(problems, []);
  });

  test('each parameter slider moves what it is named for; the head ones move, scale and roll the drawn head', async () => {
    const { page, problems } = await ready(suite.env);
    await page.locator('#params-panel summary').click();
    const head = page.locator('#rig-head');
    // Slider (track parameter), value, and what the pose line, the head's
    // transform or the bars show: an eye closes, the other stays open.
    const cases = [
      { param: 9, value: '0', closes: 'MTEyeCloseL', open: 'MTEyeCloseR' },
      { param: 10, value: '0', closes: 'MTEyeCloseR', open: 'MTEyeCloseL' },
      { param: 6, value: '2', pose: /z -0\.500/, transform: /scale\(2\)/ },
      { param: 62, value: '0.3', pose: /roll 0\.300/, transform: /rotate\(17\.19\)/ },
      { param: 4, value: '400', pose: /x 0\.[1-9]/, transform: /^translate\((1[6-9]\d|[2-9]\d\d)\.?\d* 190\)/ },
      { param: 5, value: '400', pose: /y 0\.[1-9]/ },
      { param: 60, value: '0.3', pose: /pitch 0\.300/ },
      { param: 61, value: '0.3', pose: /yaw 0\.300/ },
    ];
    const sliders = await page.locator('#params input').evaluateAll((inputs) => inputs.map((i) => Number(i.dataset.param)));
    assert.deepEqual(sliders.toSorted((a, b) => a - b), cases.map((c) => c.param).toSorted((a, b) => a - b));
    for (const c of cases) {
      await page.locator('#reset').click();
      await page.locator(`#params input[data-param="${c.param}"]`).fill(c.value);
      if (c.pose) assert.match(await page.locator('#pose').textContent(), c.pose, `parameter ${c.param}`);
      if (c.transform) assert.match(await head.getAttribute('transform'), c.transform, `parameter ${c.param}`);
      if (c.closes) {
        assert.ok(await weightOf(page, c.closes) > 0.9, `parameter ${c.param}: ${c.closes}`);
        assert.equal(await weightOf(page, c.open), 0, `parameter ${c.param}: ${c.open}`);
      }
    }
    assert.deepEqual(problems, []);
  });

  test('the demo session plays, scrubs to the open smile and plots 18 + 6 series', async () => {
    const { page, problems } = await ready(suite.env);
    await page.locator('#demo').click();
    // The frame where the open-smile segment peaks: its middle.
    const peak = await page.evaluate(() => {
      const frames = window.playground.kx.demoSession().records
        .map((r, i) => [r.segment, i]).filter(([s]) => s === 'MTMouthSmileOpen').map(([, i]) => i);
      return frames[Math.floor(frames.length / 2)];
    });
    assert.equal(await page.locator('.u-legend .u-series').count(), 1 + 18 + 6);

    await page.locator('#speed').selectOption('4');
    await page.locator('#play').click();
    await page.waitForFunction(() => Number(document.getElementById('scrub').value) > 30);
    await page.locator('#play').click();
    assert.equal(await page.locator('#play').getAttribute('aria-pressed'), 'false');

    await page.locator('#scrub').fill(String(peak));
    const smile = await weightOf(page, 'MTMouthSmileOpen');
    assert.ok(smile > 0.9, `MTMouthSmileOpen ${smile}`);
    assert.match(await page.locator('#frame-status').textContent(), new RegExp(`frame ${peak} of .*MTMouthSmileOpen`));
    assert.match(await page.locator('#rig-source').textContent(), new RegExp(`session frame ${peak}`));
    // The plot's legend shows the cursor frame's values.
    const legend = page.locator('.u-legend .u-series').filter({ hasText: 'MTMouthSmileOpen' });
    assert.ok(Number(await legend.locator('.u-value').textContent()) > 0.9);
    await screenshot(page, 'session-open-smile.png');

    // Clicking the plot seeks there; the rig and the bars follow.
    await page.locator('#timeline').scrollIntoViewIfNeeded();
    const target = await page.evaluate((frame) => {
      const { plot } = window.playground.timeline;
      const t = plot.data[0][frame];
      const rect = plot.over.getBoundingClientRect();
      return { x: rect.left + plot.valToPos(t, 'x'), y: rect.top + rect.height / 2 };
    }, peak - 100);
    await page.mouse.click(target.x, target.y);
    const seeked = Number(await page.locator('#scrub').inputValue());
    assert.ok(Math.abs(seeked - (peak - 100)) <= 1, `clicked frame ${peak - 100}, got ${seeked}`);
    assert.match(await page.locator('#rig-source').textContent(), new RegExp(`session frame ${seeked}$`));
    assert.ok(await weightOf(page, 'MTMouthSmileOpen') < 0.1);

    // The head turn turns the drawn face: its features slide and narrow.
    const features = page.locator('#rig-features');
    await page.locator('#scrub').fill('0');
    const facing = await features.getAttribute('transform');
    const turn = await page.evaluate(() => window.playground.kx.demoSession().records
      .findIndex((r) => r.segment === 'head turn'));
    await page.locator('#scrub').fill(String(turn + 15));
    assert.match(await page.locator('#pose').textContent(), /yaw -?0\.[1-9]/);
    assert.notEqual(await features.getAttribute('transform'), facing);
    assert.deepEqual(problems, []);
  });

  test('a session opened or dropped from a file plays its frames; a truncated one shows the reader\'s error', async () => {
    const file = path.join(suite.tmp.dir, 'demo.kxs');
    kxmap('demo', '--save', file);
    const whole = fs.readFileSync(file);
    const cut = path.join(suite.tmp.dir, 'cut.kxs');
    fs.writeFileSync(cut, whole.subarray(0, whole.length - 100));
    const expected = kxmapError('info', cut);

    const { page, problems } = await ready(suite.env);
    await page.locator('#session-file').setInputFiles(file);
    await page.locator('#session-name').getByText('demo.kxs').waitFor();
    assert.ok(Number(await page.locator('#scrub').getAttribute('max')) > 300);

    // Dropped on the page, the same file opens too.
    const dropped = await page.evaluateHandle((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'dropped.kxs'));
      return transfer;
    }, Array.from(whole));
    await page.dispatchEvent('body', 'drop', { dataTransfer: dropped });
    await page.locator('#session-name').getByText('dropped.kxs').waitFor();

    await page.locator('#session-file').setInputFiles(cut);
    const error = page.locator('#session-error');
    await error.waitFor();
    assert.equal(await error.textContent(), `cut.kxs: ${expected}`);
    await screenshot(page, 'session-truncated.png');
    assert.deepEqual(problems, []);
  });

  test('a refused frame shows its result code and message, and keeps the last weights', async () => {
    // The demo session with one record's version field set to 7, a version
    // the mapper does not know: the file stays valid, the record is refused.
    const file = path.join(suite.tmp.dir, 'refused.kxs');
    kxmap('demo', '--save', file);
    const bytes = fs.readFileSync(file);
    const { page, problems } = await ready(suite.env);
    const refusedIndex = 200;
    const entry = await page.evaluate(([data, index]) => {
      const session = window.playground.kx.readSession(new Uint8Array(data).buffer);
      return session.records[index].offset;
    }, [Array.from(bytes), refusedIndex]);
    // Behind the entry's timestamp and length.
    bytes.writeUInt32LE(7, entry + 12);
    fs.writeFileSync(file, bytes);

    await page.locator('#session-file').setInputFiles(file);
    await page.locator('#scrub').fill(String(refusedIndex - 1));
    const before = await page.locator('#bars li').evaluateAll((lis) => lis.map((li) => li.dataset.weight));
    await page.locator('#scrub').fill(String(refusedIndex));
    const status = page.locator('#frame-status');
    assert.equal(await status.getAttribute('data-code'), '4');
    const message = await page.evaluate(() => window.playground.kx.resultMessage(4));
    assert.ok(message.length > 0);
    assert.ok((await status.textContent()).endsWith(`refused: result code 4: ${message}`));
    assert.deepEqual(await page.locator('#bars li').evaluateAll((lis) => lis.map((li) => li.dataset.weight)), before);
    await page.locator('#scrub').fill(String(refusedIndex + 1));
    assert.equal(await status.getAttribute('data-code'), '0');
    assert.deepEqual(problems, []);
  });

  test('the rig adds each channel\'s offsets times its weight, unclamped', async () => {
    const { page, problems } = await ready(suite.env);
    const result = await page.evaluate(async () => {
      const { morph, MORPH_TARGETS, NEUTRAL_POINTS } = await import('./rig.js');
      const names = window.playground.kx.channelNames;
      const faults = [];
      for (const name of names) {
        const target = MORPH_TARGETS[name];
        if (!target || Object.keys(target).length === 0) { faults.push(`${name}: no target`); continue; }
        for (const point of Object.keys(target)) {
          if (!(point in NEUTRAL_POINTS)) faults.push(`${name}: unknown point ${point}`);
        }
        // Weights below 0, inside 0..1 and above 1, as the mapper gives them.
        for (const w of [-0.4, 0.5, 2.25]) {
          const weights = names.map((n) => (n === name ? w : 0));
          const drawn = morph(weights, names);
          for (const [point, [x, y]] of Object.entries(NEUTRAL_POINTS)) {
            const [dx, dy] = target[point] ?? [0, 0];
            if (drawn[point][0] !== x + w * dx || drawn[point][1] !== y + w * dy) {
              faults.push(`${name} at ${w}: ${point} drawn at ${drawn[point]}`);
            }
          }
        }
      }
      const unknown = Object.keys(MORPH_TARGETS).filter((n) => !names.includes(n));
      return { faults, unknown };
    });
    assert.deepEqual(result.faults, []);
    assert.deepEqual(result.unknown, []);
    assert.deepEqual(problems, []);
  });

  test('a phone-sized screen shows every panel with no sideways scrolling', async () => {
    const { page, problems } = await ready(suite.env, { width: 390, height: 844 });
    await page.locator('#demo').click();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `${overflow} px wider than the screen`);
    for (const id of ['#rig', '#points', '#bars', '#timeline', '#play', '#scrub']) {
      assert.ok(await page.locator(id).isVisible(), `${id} hidden`);
    }
    // Keyboard: the play button is reachable and toggles with Space.
    await page.locator('#play').focus();
    await page.keyboard.press('Space');
    assert.equal(await page.locator('#play').getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Space');
    await screenshot(page, 'phone.png');
    assert.deepEqual(problems, []);
  });
});
