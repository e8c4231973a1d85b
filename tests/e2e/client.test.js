// The page client (web/quintava-bridge.js) in headless Chromium against the
// native bridge and the simulator: printing exactly once when replies get lost,
// following the receipt, and an error code for each real failure.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import {
  PREFIX, freePort, launchBrowser, receiptBytes, servePage, startBridge, startSimulator, waitFor,
} from './lib/harness.js';

const LINES = [`S${PREFIX}Cafea espresso;7.50;2;1`, `T${PREFIX}1;15.00`];

// Runs fn(module, arg) in the page with the client loaded; answers its value,
// or the error it threw, and how long it took.
async function inPage(page, fn, arg) {
  return page.evaluate(async ([src, arg]) => {
    const m = await import('/quintava-bridge.js');
    const fn = (0, eval)(`(${src})`);
    const started = Date.now();
    try {
      return { value: await fn(m, arg), ms: Date.now() - started };
    } catch (e) {
      return {
        ms: Date.now() - started,
        error: {
          bridgeError: e instanceof m.BridgeError, name: e.name, code: e.code, message: e.message,
          id: e.id, status: e.status, reply: e.reply,
        },
      };
    }
  }, [fn.toString(), arg]);
}

// Receipt files of this id, wherever the driver has put them.
function receiptFiles(data, id) {
  return [path.join(data, `${id}.txt`), path.join(data, 'executate', `${id}.txt`)].filter((p) => fs.existsSync(p));
}

// A loopback proxy in front of the bridge that passes every request on but, for
// the first `drops` POST /print, closes the connection once the bridge has
// replied, so the page never sees that reply. Each connection carries one
// request: Chromium itself sends a request again, once, when a kept-alive
// connection closes without a reply, and that resend is not the client's doing.
async function startLossyProxy(t, target, drops) {
  const seen = { prints: 0 };
  const server = http.createServer((req, res) => {
    const body = [];
    req.on('data', (c) => body.push(c));
    req.on('end', () => {
      const print = req.method === 'POST' && req.url === '/print';
      if (print) seen.prints++;
      const drop = print && seen.prints <= drops;
      const up = http.request(target + req.url, { method: req.method, headers: req.headers, agent: false }, (upRes) => {
        const reply = [];
        upRes.on('data', (c) => reply.push(c));
        upRes.on('end', () => {
          if (drop) {
            req.socket.destroy();
            return;
          }
          res.writeHead(upRes.statusCode, { ...upRes.headers, connection: 'close' });
          res.end(Buffer.concat(reply));
        });
      });
      up.on('error', () => req.socket.destroy());
      up.end(Buffer.concat(body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  }));
  return { base: `http://127.0.0.1:${server.address().port}`, seen };
}

test('the page client', async (t) => {
  const browser = await launchBrowser(t);
  const page = await browser.newPage();
  await page.goto(await servePage(t, '127.0.0.1') + '/');

  await t.test('printAndWait prints, reports the progress and resolves with the parsed answer', async (t) => {
    const bridge = await startBridge(t, { dev: false });
    startSimulator(t, bridge.data);
    const { value: r, error } = await inPage(page, async (m, { base, lines }) => {
      const progress = [];
      const status = await new m.Bridge(base).printAndWait(lines, { timeoutMs: 30000, onProgress: (s) => progress.push(s) });
      return { status, progress };
    }, { base: bridge.base, lines: LINES });
    assert.equal(error, undefined, JSON.stringify(error));
    const s = r.status;
    assert.match(s.id, /^[1-8]\d{6}$/);
    assert.equal(s.answered, true);
    assert.equal(s.duplicate, false);
    assert.equal(s.result.state, 'ok');
    assert.deepEqual(s.result.payments, [{ name: 'Numerar', code: 1, amount: 15 }]);
    assert.equal(r.progress[0], 'pending');
    assert.deepEqual(fs.readFileSync(path.join(bridge.data, 'executate', `${s.id}.txt`)), receiptBytes(LINES));
    assert.equal(s.file, path.join(bridge.data, `${s.id}.txt`));
  });

  await t.test('a lost reply is retried with the same id: one receipt, reported as a duplicate', async (t) => {
    const bridge = await startBridge(t, { dev: false });
    startSimulator(t, bridge.data);
    const proxy = await startLossyProxy(t, bridge.base, 1);
    const { value: s, error } = await inPage(page, (m, { base, lines }) =>
      new m.Bridge(base).printAndWait(lines, { timeoutMs: 30000 }), { base: proxy.base, lines: LINES });
    assert.equal(error, undefined, JSON.stringify(error));
    assert.equal(proxy.seen.prints, 2);
    assert.equal(s.duplicate, true);
    assert.equal(s.answered, true);
    assert.equal(s.result.state, 'ok');
    assert.equal(receiptFiles(bridge.data, s.id).length, 1);
    assert.match(bridge.log(), new RegExp(`print ok id=${s.id} `));
    assert.match(bridge.log(), new RegExp(`print duplicate id=${s.id} `));
    // The simulator answered once: one answer file, not two receipts.
    assert.deepEqual(fs.readdirSync(path.join(bridge.data, 'raspuns')).filter((f) => f.endsWith('.nrb')), [`${s.id}.nrb`]);
  });

  await t.test('a reply lost every time: three retries within 10 s, then unreachable naming the id', async (t) => {
    const bridge = await startBridge(t, { dev: false });
    const proxy = await startLossyProxy(t, bridge.base, Infinity);
    const r = await inPage(page, (m, { base, lines }) => new m.Bridge(base).print(lines), { base: proxy.base, lines: LINES });
    assert.equal(r.error?.code, 'unreachable', JSON.stringify(r));
    assert.equal(proxy.seen.prints, 4);
    assert.ok(r.ms < 10000, `${r.ms} ms`);
    assert.match(r.error.message, new RegExp(`Receipt ${r.error.id} may or may not have been written`));
    assert.deepEqual(fs.readdirSync(bridge.data), [`${r.error.id}.txt`]);
  });

  await t.test('each failure comes as a BridgeError with the code a page acts on', async (t) => {
    await t.test('unreachable: no bridge running', async (t) => {
      const bridge = await startBridge(t, { dev: false });
      await bridge.proc.stop();
      const r = await inPage(page, (m, { base, lines }) => new m.Bridge(base).print(lines), { base: bridge.base, lines: LINES });
      assert.equal(r.error?.bridgeError, true, JSON.stringify(r));
      assert.equal(r.error.code, 'unreachable');
      assert.match(r.error.id, /^[1-8]\d{6}$/);
      for (const cause of [/no bridge is running/, /does not allow this page's origin http:\/\/127\.0\.0\.1:\d+/,
        /Local Network Access permission/]) {
        assert.match(r.error.message, cause);
      }
    });

    await t.test('unreachable: the origin is refused', async (t) => {
      const bridge = await startBridge(t, { dev: true });
      const other = await browser.newPage();
      t.after(() => other.close());
      const origin = await servePage(t, '127.0.0.2');
      await other.goto(origin + '/');
      const r = await inPage(other, (m, base) => new m.Bridge(base).health(), bridge.base);
      assert.equal(r.error?.code, 'unreachable', JSON.stringify(r));
      assert.ok(bridge.log().includes(`refused origin ${origin} GET /health`), bridge.log());
    });

    await t.test('no_dir, then setDir', async (t) => {
      const bridge = await startBridge(t, { dev: false });
      fs.rmSync(bridge.data, { recursive: true });
      const missing = await inPage(page, (m, { base, lines }) => new m.Bridge(base).print(lines), { base: bridge.base, lines: LINES });
      assert.equal(missing.error?.code, 'no_dir', JSON.stringify(missing));
      assert.equal(missing.error.message, `folderul cash-register-data nu există: ${bridge.data}`);

      const other = path.join(path.dirname(bridge.data), 'alt-folder');
      const wrong = await inPage(page, (m, { base, dir }) => new m.Bridge(base).setDir(dir), { base: bridge.base, dir: other });
      assert.equal(wrong.error?.code, 'refused', JSON.stringify(wrong));
      assert.equal(wrong.error.message, `folderul nu există: ${other}`);

      fs.mkdirSync(other);
      const r = await inPage(page, async (m, { base, dir, lines }) => {
        const b = new m.Bridge(base);
        const set = await b.setDir(dir);
        return { set, printed: await b.print(lines), health: await b.health() };
      }, { base: bridge.base, dir: other, lines: LINES });
      assert.equal(r.error, undefined, JSON.stringify(r.error));
      assert.deepEqual(r.value.set, { ok: true, dir: other });
      assert.equal(r.value.health.dirSource, 'set from POS page');
      assert.ok(fs.existsSync(path.join(other, `${r.value.printed.id}.txt`)));
    });

    await t.test('refused, with the bridge\'s own text', async (t) => {
      const bridge = await startBridge(t, { dev: false });
      const cases = [
        { lines: [`S${PREFIX}Cafea;7.50;1;1`], error: 'ultima linie trebuie să fie T (total)' },
        { lines: LINES, id: '9123456', error: 'id must be 7 digits (1000000–8999999)' },
      ];
      for (const c of cases) {
        const r = await inPage(page, (m, { base, c }) => new m.Bridge(base).print(c.lines, { id: c.id }), { base: bridge.base, c });
        assert.equal(r.error?.code, 'refused', JSON.stringify(r));
        assert.equal(r.error.message, c.error);
        assert.equal(r.error.reply.ok, false);
      }
      assert.deepEqual(fs.readdirSync(bridge.data), []);
    });

    await t.test('vanished: the receipt removed by hand while waiting', async (t) => {
      const bridge = await startBridge(t, { dev: false });
      startSimulator(t, bridge.data, ['--hold']);
      const waiting = inPage(page, (m, { base, lines }) =>
        new m.Bridge(base).printAndWait(lines, { timeoutMs: 20000 }), { base: bridge.base, lines: LINES });
      const file = await waitFor('the receipt file', () => fs.readdirSync(bridge.data).find((f) => f.endsWith('.txt')));
      fs.unlinkSync(path.join(bridge.data, file));
      const r = await waiting;
      assert.equal(r.error?.code, 'vanished', JSON.stringify(r));
      assert.equal(`${r.error.id}.txt`, file);
      assert.equal(r.error.status.pending, false);
      assert.ok(r.ms < 15000, `${r.ms} ms`);
    });

    await t.test('timeout: executed but never answered, with the progress on the way', async (t) => {
      const bridge = await startBridge(t, { dev: false });
      startSimulator(t, bridge.data, ['--answer', 'none']);
      const r = await inPage(page, async (m, { base, lines }) => {
        const progress = [];
        try {
          await new m.Bridge(base).printAndWait(lines, { timeoutMs: 3000, onProgress: (s) => progress.push(s) });
        } catch (e) {
          e.message += ` progress=${progress.join(',')}`;
          throw e;
        }
      }, { base: bridge.base, lines: LINES });
      assert.equal(r.error?.code, 'timeout', JSON.stringify(r));
      assert.match(r.error.message, / progress=pending,executed$/);
      assert.equal(r.error.status.executed, true);
      assert.ok(r.ms >= 3000 && r.ms < 8000, `${r.ms} ms`);
    });
  });

  await t.test('an abort ends the wait at once', async (t) => {
    const bridge = await startBridge(t, { dev: false });
    startSimulator(t, bridge.data, ['--hold']);
    const r = await inPage(page, (m, { base, lines }) =>
      new m.Bridge(base).printAndWait(lines, { signal: AbortSignal.timeout(1500) }), { base: bridge.base, lines: LINES });
    assert.equal(r.error?.name, 'TimeoutError', JSON.stringify(r));
    assert.ok(r.ms < 4000, `${r.ms} ms`);
  });

  await t.test('ids: uniform draw without modulo bias, a taken id drawn again, the page\'s own id kept', async (t) => {
    // 4288000000 is the first 32-bit value past the largest multiple of 8000000: drawn again.
    const draws = await inPage(page, (m) => {
      const words = [4288000000, 4287999999, 0, 4294967295, 7];
      const real = crypto.getRandomValues.bind(crypto);
      crypto.getRandomValues = (a) => { a[0] = words.shift(); return a; };
      try {
        return [m.newReceiptId(), m.newReceiptId(), m.newReceiptId(), words.length];
      } finally {
        crypto.getRandomValues = real;
      }
    });
    assert.deepEqual(draws.value, ['8999999', '1000000', '1000007', 0]);

    const bridge = await startBridge(t, { dev: false });
    const taken = path.join(bridge.data, '1000042.txt');
    fs.writeFileSync(taken, 'another sale\r\n');
    const r = await inPage(page, async (m, { base, lines }) => {
      const words = [42, 43];
      const real = crypto.getRandomValues.bind(crypto);
      crypto.getRandomValues = (a) => { a[0] = words.shift(); return a; };
      const b = new m.Bridge(base);
      try {
        const drawn = await b.print(lines);
        return { drawn, again: await b.print(lines, { id: drawn.id }) };
      } finally {
        crypto.getRandomValues = real;
      }
    }, { base: bridge.base, lines: LINES });
    assert.equal(r.error, undefined, JSON.stringify(r.error));
    assert.deepEqual(r.value.drawn, { id: '1000043', file: path.join(bridge.data, '1000043.txt'), duplicate: false });
    assert.deepEqual(r.value.again, { id: '1000043', file: path.join(bridge.data, '1000043.txt'), duplicate: true });
    assert.equal(fs.readFileSync(taken, 'utf8'), 'another sale\r\n');
    assert.deepEqual(fs.readFileSync(path.join(bridge.data, '1000043.txt')), receiptBytes(LINES));
  });

  await t.test('settings and update check through the client', async (t) => {
    const bridge = await startBridge(t, { dev: false });
    const r = await inPage(page, async (m, base) => {
      const b = new m.Bridge(base);
      const card = await b.setCardTerminal(true);
      return { card, config: await b.config(), update: await b.checkUpdate({ download: false }) };
    }, bridge.base);
    assert.equal(r.error, undefined, JSON.stringify(r.error));
    assert.deepEqual(r.value.card, { ok: true, cardTerminal: true });
    assert.equal(r.value.config.config.card_terminal, true);
    assert.equal(r.value.update.ok, true);
    assert.match(r.value.update.status, /verificare eșuată/);
  });
});
