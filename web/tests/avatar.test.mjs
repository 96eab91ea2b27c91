// The 3D view in a real browser, on software WebGL: the head built by
// web/avatar/build_head.py follows the rows the page shows through the
// chosen name map, its pixels show the eyes closing and the mouth opening,
// the head bone turns by the pose, the VRM wrap moves its expressions
// through the vrm1 map, and the names a model lacks are listed.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { browserSuite, kxmap, openPage, screenshot, SITE } from './browser.mjs';

// Pixels of the 480 x 480 view that must show the eye whites at rest and
// the mouth's inside when it opens: the head fills about a third of it.
const MIN_EYE_WHITE_PIXELS = 300;
const MIN_OPEN_MOUTH_PIXELS = 600;
// Closed eyes leave at most this share of the resting eye white: the lids
// cover all of it here (0 pixels), and a lid that stops 27 degrees short
// leaves 9 %. An open mouth shows at least this many times the inside
// that shows at rest.
const CLOSED_WHITE_SHARE = 0.02;
const OPEN_MOUTH_GROWTH = 4;
// The demo's frames of the mouth open widest (MTMouthAh 0.99) and of the
// head turned furthest.
const MOUTH_OPEN_FRAME = 222;
// A VRM expression is a float that three-vrm clamps to 0..1 and the map
// computes in float: equal to the float of the map's value.
const QUATERNION_TOLERANCE = 1e-6;

function parseCsv(text) {
  const [header, ...lines] = text.trim().split('\n');
  return { names: header.split(','), rows: lines.map((l) => l.split(',').map(Number)) };
}

async function loadModule() {
  const { loadKxMapper } = await import(pathToFileURL(path.resolve(SITE, 'kxmapper.mjs')).href);
  return loadKxMapper();
}

// Colour classes the tests count, of the view's RGBA pixels: the eye white
// (bright and grey: the skin, lips and lids are warm) and the mouth's
// inside (dark red: the lips are lighter, the background blue).
function countPixels() {
  const { canvas } = window.playground.avatar;
  window.playground.avatar.render();
  const gl = canvas.getContext('webgl2');
  const { drawingBufferWidth: w, drawingBufferHeight: h } = gl;
  const px = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
  let eyeWhite = 0, mouth = 0;
  for (let i = 0; i < px.length; i += 4) {
    const [r, g, b] = [px[i], px[i + 1], px[i + 2]];
    if (r > 190 && g > 190 && b > 190 && Math.max(r, g, b) - Math.min(r, g, b) < 25) ++eyeWhite;
    if (r > 40 && r < 170 && g < 45 && b < 55 && r > 2.5 * g) ++mouth;
  }
  return { eyeWhite, mouth };
}

async function pageWithHead(env) {
  const opened = await openPage(env);
  const { page } = opened;
  await page.waitForFunction(() => document.getElementById('status').dataset.ready === 'true');
  await page.evaluate(() => window.playground.avatar.loading);
  const status = await page.locator('#avatar-status').textContent();
  assert.match(status, /^the built head: glTF, the head bone turns/, status);
  return opened;
}

// Shows the session frame `index` through the frame slider, as a user does.
async function seek(page, index) {
  await page.evaluate((i) => {
    const scrub = document.getElementById('scrub');
    scrub.value = String(i);
    scrub.dispatchEvent(new Event('input'));
  }, index);
}

// Every frame of the open session: what the slider shows in the 3D view.
function everyFrame(page, count, read) {
  return page.evaluate(({ count, read }) => {
    const scrub = document.getElementById('scrub');
    const get = new Function('avatar', `return (${read})(avatar);`);
    const out = [];
    for (let i = 0; i < count; ++i) {
      scrub.value = String(i);
      scrub.dispatchEvent(new Event('input'));
      out.push(get(window.playground.avatar));
    }
    return out;
  }, { count, read: read.toString() });
}

// The quaternion docs/avatar.md gives for the VMC stream, q_y(yaw) q_x(pitch)
// q_z(roll), mirrored into glTF's frame (x kept, y and z negated).
function expectedHeadQuaternion(pitch, yaw, roll) {
  const mul = ([ax, ay, az, aw], [bx, by, bz, bw]) => [
    aw * bx + ax * bw + ay * bz - az * by,
    aw * by - ax * bz + ay * bw + az * bx,
    aw * bz + ax * by - ay * bx + az * bw,
    aw * bw - ax * bx - ay * by - az * bz,
  ];
  const about = (axis, a) => {
    const q = [0, 0, 0, Math.cos(a / 2)];
    q[axis] = Math.sin(a / 2);
    return q;
  };
  const [x, y, z, w] = mul(mul(about(1, yaw), about(0, pitch)), about(2, roll));
  return [x, -y, -z, w];
}

describe('the 3D view', { timeout: 240000 }, () => {
  const suite = browserSuite({ args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] });
  // kxmap replay's rows of the demo session, once.
  let demo;
  before(() => {
    const file = path.join(suite.tmp.dir, 'demo.kxs');
    kxmap('demo', '--save', file);
    demo = parseCsv(kxmap('replay', file));
  });

  test('the built head\'s morph influences are the channel weights of every demo row, and its head bone turns by the pose', async () => {
    const { page, problems } = await pageWithHead(suite.env);
    assert.equal(await page.locator('#avatar-map').inputValue(), 'mt');
    await page.click('#demo');
    const shown = await everyFrame(page, demo.rows.length,
      (avatar) => ({ influences: avatar.influences(), q: avatar.headQuaternion() }));
    const channels = demo.names.slice(3, 21);
    const pose = ['pitch', 'yaw', 'roll'].map((f) => demo.names.indexOf(f));
    let turned = 0;
    shown.forEach(({ influences, q }, i) => {
      const row = demo.rows[i];
      assert.deepEqual(Object.keys(influences).sort(), [...channels].sort(), 'the head\'s morph targets are the channels');
      channels.forEach((name, k) => {
        assert.equal(influences[name], Math.fround(row[3 + k]), `frame ${i}: ${name}`);
      });
      const want = expectedHeadQuaternion(...pose.map((j) => row[j]));
      // q and -q are one rotation.
      const sign = Math.sign(want[3] * q[3]) || 1;
      want.forEach((v, k) => assert.ok(Math.abs(sign * q[k] - v) <= QUATERNION_TOLERANCE,
        `frame ${i}: head quaternion ${q} against ${want}`));
      if (Math.abs(q[3]) < 0.999) ++turned;
    });
    assert.ok(turned > 50, `the head turned on ${turned} frames only`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('pixels: the eye whites go when both eyes close, the mouth\'s inside grows as it opens', async () => {
    const { page, problems } = await pageWithHead(suite.env);
    // Both eyes closed from the points editor: both openness sliders at 0.
    const neutral = await page.evaluate(countPixels);
    await page.click('#params-panel summary');
    for (const id of [9, 10]) await page.locator(`input[data-param="${id}"]`).fill('0');
    const closedWeights = await page.evaluate(() => window.playground.avatar.influences());
    const closed = await page.evaluate(countPixels);
    await page.click('#reset');
    await page.click('#demo');
    await seek(page, MOUTH_OPEN_FRAME);
    const open = await page.evaluate(countPixels);
    const openWeights = await page.evaluate(() => window.playground.avatar.influences());
    console.log(`3D view pixels: neutral ${JSON.stringify(neutral)}, eyes closed ${JSON.stringify(closed)}, ` +
      `mouth open ${JSON.stringify(open)}`);
    assert.ok(closedWeights.MTEyeCloseL >= 0.99 && closedWeights.MTEyeCloseR >= 0.99, JSON.stringify(closedWeights));
    assert.ok(openWeights.MTMouthAh > 0.95, JSON.stringify(openWeights));
    assert.ok(neutral.eyeWhite >= MIN_EYE_WHITE_PIXELS, `eye white at rest: ${neutral.eyeWhite}`);
    assert.ok(closed.eyeWhite <= CLOSED_WHITE_SHARE * neutral.eyeWhite,
      `eye white with the eyes closed: ${closed.eyeWhite} of ${neutral.eyeWhite}`);
    assert.ok(open.mouth >= MIN_OPEN_MOUTH_PIXELS && open.mouth >= OPEN_MOUTH_GROWTH * neutral.mouth,
      `mouth pixels: ${open.mouth} open, ${neutral.mouth} at rest`);
    // The eyes stay open while the mouth opens.
    assert.ok(open.eyeWhite >= 0.8 * neutral.eyeWhite, `eye white with the mouth open: ${open.eyeWhite}`);
    // The page's top, the 2D rig beside the 3D view, at the open mouth;
    // the clip is measured from the top of the page.
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'playground-3d.png', { upTo: '#avatar-panel' });
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the VRM wrap, dropped on the page, moves its expressions through the vrm1 map', async () => {
    const kx = await loadModule();
    const vrm1 = new kx.NameMap('vrm1');
    const { page, problems } = await pageWithHead(suite.env);
    // A drop of the file on the page, as a file manager's drag gives it:
    // the built file's bytes, fetched from the site.
    await page.evaluate(async () => {
      const bytes = await (await fetch('avatar/head.vrm')).arrayBuffer();
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], 'head.vrm'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => document.getElementById('avatar-status').textContent.startsWith('head.vrm'));
    await page.evaluate(() => window.playground.avatar.loading);
    assert.match(await page.locator('#avatar-status').textContent(), /^head\.vrm: VRM 1\.0, the head bone turns/);
    // The map that drives most of the model's names is chosen.
    assert.equal(await page.locator('#avatar-map').inputValue(), 'vrm1');
    assert.deepEqual(JSON.parse(await page.locator('#avatar-missing').getAttribute('data-missing')), []);
    await page.click('#demo');
    const shown = await everyFrame(page, demo.rows.length,
      (avatar) => ({ expressions: avatar.expressions(), influences: avatar.influences() }));
    let moved = 0;
    shown.forEach(({ expressions, influences }, i) => {
      const weights = demo.rows[i].slice(3, 21);
      const want = vrm1.apply(weights);
      vrm1.targets.forEach((name, k) => {
        assert.ok(Math.abs(expressions[name] - want[k]) <= 1e-7, `frame ${i}: ${name} ${expressions[name]}, map ${want[k]}`);
      });
      if (want.some((v) => v > 0.5)) ++moved;
      // blink + blinkLeft moves the left eye's key by its closure once.
      const closure = (name) => Math.min(1, Math.max(0, weights[demo.names.indexOf(name) - 3]));
      for (const eye of ['MTEyeCloseL', 'MTEyeCloseR']) {
        assert.ok(Math.abs(influences[eye] - closure(eye)) <= 1e-6, `frame ${i}: ${eye} ${influences[eye]}`);
      }
    });
    assert.ok(moved > 100, `the expressions moved on ${moved} frames only`);
    // The demo closes one eye at a time; both closed from the points
    // editor send blink alone, which closes each eye's key once.
    await page.click('#params-panel summary');
    for (const id of [9, 10]) await page.locator(`input[data-param="${id}"]`).fill('0');
    const both = await page.evaluate(() => ({
      expressions: window.playground.avatar.expressions(), influences: window.playground.avatar.influences(),
    }));
    assert.deepEqual([both.expressions.blink, both.expressions.blinkLeft, both.expressions.blinkRight], [1, 0, 0]);
    assert.deepEqual([both.influences.MTEyeCloseL, both.influences.MTEyeCloseR], [1, 1]);
    vrm1.delete();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('without a built head the view says what builds it, and a file that is no model says so', async () => {
    const page = await suite.env.browser.newPage();
    await page.route('**/avatar/head.glb', (route) => route.fulfill({ status: 404, body: 'not found' }));
    await page.goto(suite.env.url);
    await page.waitForFunction(() => document.getElementById('status').dataset.ready === 'true');
    await page.evaluate(() => window.playground.avatar.loading);
    assert.match(await page.locator('#avatar-status').textContent(), /^No built head here: .* blender is installed/);
    await page.locator('#avatar-file').setInputFiles({ name: 'broken.glb', mimeType: 'model/gltf-binary',
      buffer: Buffer.from('glTF but not really') });
    await page.waitForFunction(() => document.getElementById('avatar-status').textContent.startsWith('broken.glb'));
    await page.evaluate(() => window.playground.avatar.loading);
    assert.match(await page.locator('#avatar-status').textContent(), /^broken\.glb: not a model the view can show \(/);
    await page.close();
  });

  test('a model lacking some of the map\'s names lists them, and the names it has still move', async () => {
    const kx = await loadModule();
    const { page, problems } = await pageWithHead(suite.env);
    const ownMap = JSON.stringify({ map: 'own', targets: [
      { name: 'MTMouthAh', from: { MTMouthAh: 2 } }, { name: 'jawOpen', from: { MTMouthAh: 1 } },
    ] });
    const cases = [
      { choose: () => page.selectOption('#avatar-map', 'arkit'), label: 'arkit',
        missing: new kx.NameMap('arkit').targets },
      { choose: () => page.selectOption('#avatar-map', 'vrm0'), label: 'vrm0',
        missing: new kx.NameMap('vrm0').targets },
      { choose: () => page.locator('#avatar-map-file').setInputFiles(
        { name: 'own.json', mimeType: 'application/json', buffer: Buffer.from(ownMap) }),
      label: 'own', missing: ['jawOpen'], ah: 2 },
      { choose: () => page.selectOption('#avatar-map', 'mt'), label: 'mt', missing: [], ah: 1 },
    ];
    await page.click('#demo');
    await seek(page, MOUTH_OPEN_FRAME);
    const ah = demo.rows[MOUTH_OPEN_FRAME][demo.names.indexOf('MTMouthAh')];
    for (const c of cases) {
      await c.choose();
      // A map file is read, parsed and applied after the input's change:
      // the line is read once it names the map chosen.
      await page.waitForFunction((label) => document.getElementById('avatar-missing')
        .textContent.includes(`map ${label}`), c.label);
      const line = page.locator('#avatar-missing');
      assert.deepEqual(JSON.parse(await line.getAttribute('data-missing')), [...c.missing], c.label);
      const text = await line.textContent();
      if (c.missing.length) {
        assert.ok(text.includes(`of map ${c.label} are not in the model: ${c.missing.join(', ')}`), text);
      } else {
        assert.ok(text.includes(`the model has all 18 names of map ${c.label}`), text);
      }
      if (c.ah !== undefined) {
        const influences = await page.evaluate(() => window.playground.avatar.influences());
        assert.equal(influences.MTMouthAh, Math.fround(c.ah * Math.fround(ah)), c.label);
      }
    }
    assert.match(await page.locator('#avatar-targets').textContent(), /^morph targets \(18\): MTEyeClose, /);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
