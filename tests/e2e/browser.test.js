// The POS test page in a real browser against the native bridge and the
// simulator: the origin policy, CORS and preflight as Chromium applies them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
  TEST_PAGE, getJSON, launchBrowser, receiptBytes, servePage, startBridge, startSimulator, waitFor,
} from './lib/harness.js';

const pageURL = (origin, bridge) => `${origin}/test.html?bridge=${encodeURIComponent(bridge.base)}`;

async function healthValue(page, key) {
  const cell = page.locator(`#health tr[data-key="${key}"] td:nth-child(2)`);
  await cell.waitFor({ timeout: 15000 });
  return cell.textContent();
}

// Sends the receipt composed on the page and waits until the follow-up settles.
async function sendReceipt(page) {
  const lines = (await page.inputValue('#lines')).split('\n');
  await page.click('#send');
  await page.waitForSelector('#status-state:not([data-phase="idle"]):not([data-phase="sending"])' +
    ':not([data-phase="waiting"]):not([data-phase="executed"])', { timeout: 60000 });
  return { lines, phase: await page.getAttribute('#status-state', 'data-phase'),
    id: await page.getAttribute('#print-reply', 'data-id') };
}

// A round trip from the page: printed, executed by the simulator, answer parsed and shown.
async function roundTrip(page, bridge) {
  assert.equal(await healthValue(page, 'name'), 'quintava-pos-bridge');
  const { lines, phase, id } = await sendReceipt(page);
  assert.equal(phase, 'answered', await page.textContent('#status-state'));
  assert.equal(await page.getAttribute('#answer-state', 'data-state'), 'ok');
  assert.match(await page.textContent('#answer-counters'), /^Z=\d+ NR=\d+ BF=\d+$/);
  assert.deepEqual(await page.locator('#payments tbody td').allTextContents(), ['Numerar', '1', '19.00', '']);
  assert.deepEqual(fs.readFileSync(path.join(bridge.data, 'executate', id + '.txt')), receiptBytes(lines));
  return id;
}

test('a page from an allowed loopback origin prints, follows the receipt and changes the settings', async (t) => {
  const bridge = await startBridge(t, { dev: false });
  startSimulator(t, bridge.data);
  const origin = await servePage(t, '127.0.0.1');
  const page = await (await launchBrowser(t)).newPage();
  await page.goto(pageURL(origin, bridge));

  const id = await roundTrip(page, bridge);
  assert.match(await page.textContent('#nrb-raw'), /^OK;Z=1\|NR=1\|BF=1\r?\n/);
  assert.match(bridge.log(), new RegExp(`print ok id=${id} lines=3 total=19.00`));

  // A line that the driver refuses comes back as such.
  await page.fill('#products tbody tr:first-child input.name', 'REFUZ cafea');
  const refused = await sendReceipt(page);
  assert.equal(refused.phase, 'refused');
  assert.deepEqual(await page.locator('#status-errors li').allTextContents(),
    ['S,1,______,_,Er;REFUZ cafea;7.50;2;1']);

  // Settings through POST /config (a preflighted request).
  await page.check('#card-terminal');
  await page.waitForFunction(() => document.querySelector('#config-reply').textContent.startsWith('Salvat'));
  assert.equal((await getJSON(bridge.base + '/health')).body.cardTerminal, true);
  await page.fill('#dir-input', bridge.data + '//');
  await page.click('#dir-save');
  await waitFor('the folder set from the page', async () =>
    (await getJSON(bridge.base + '/health')).body.dirSource === 'set from POS page');
  assert.equal((await getJSON(bridge.base + '/health')).body.dir, bridge.data);

  await page.click('#update-check');
  await page.waitForFunction(() => /verificare eșuată/.test(document.querySelector('#update-reply').textContent));
  assert.doesNotMatch(bridge.log(), /refused origin/);
});

test('a page from a refused origin fails in the browser and the bridge logs the origin', async (t) => {
  const bridge = await startBridge(t, { dev: true });
  startSimulator(t, bridge.data);
  const origin = await servePage(t, '127.0.0.2');
  const page = await (await launchBrowser(t)).newPage();
  await page.goto(pageURL(origin, bridge));

  await page.waitForFunction(() => document.querySelector('#health-error').textContent !== '');
  await page.click('#send');
  await page.waitForSelector('#status-state[data-phase="error"]');
  assert.equal(await page.getAttribute('#print-reply', 'class'), 'err');
  assert.deepEqual(fs.readdirSync(bridge.data), []);
  const log = bridge.log();
  assert.ok(log.includes(`refused origin ${origin} GET /health`), log);
  assert.ok(log.includes(`refused origin ${origin} OPTIONS /print`), log);
});

test('a page in the origin null works with the dev option and is refused without it', async (t) => {
  const browser = await launchBrowser(t);
  const origin = await servePage(t, '127.0.0.1', { sandboxed: true });

  await t.test('with dev', async (t) => {
    const bridge = await startBridge(t, { dev: true });
    startSimulator(t, bridge.data);
    const page = await browser.newPage();
    await page.goto(pageURL(origin, bridge));
    await roundTrip(page, bridge);
  });

  await t.test('without dev', async (t) => {
    const bridge = await startBridge(t, { dev: false });
    const page = await browser.newPage();
    await page.goto(pageURL(origin, bridge));
    await page.waitForFunction(() => document.querySelector('#health-error').textContent !== '');
    await page.click('#send');
    await page.waitForSelector('#status-state[data-phase="error"]');
    assert.deepEqual(fs.readdirSync(bridge.data), []);
    assert.ok(bridge.log().includes('refused origin null GET /health'), bridge.log());
  });

  // The browser loads no module into a page opened from a file: the page says how to open it instead.
  await t.test('opened from a file', async () => {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(TEST_PAGE).href);
    await page.waitForSelector('#module-missing:not([hidden])');
  });
});
