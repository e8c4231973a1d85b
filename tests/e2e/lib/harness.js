// Shared pieces of the end-to-end tests: the built programs, a bridge and a
// simulator started in temporary folders of their own, a small page server,
// and the browser.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const LINUX_BUILD = process.env.QPB_LINUX_BUILD || path.join(ROOT, 'build/linux');
export const WIN64_BUILD = process.env.QPB_WIN64_BUILD || path.join(ROOT, 'build/win64');
export const NATIVE_BRIDGE = path.join(LINUX_BUILD, 'quintava-pos-bridge');
export const NATIVE_SIM = path.join(LINUX_BUILD, 'tools/simulator/fiscal-driver-sim');
export const WIN_BRIDGE = path.join(WIN64_BUILD, 'quintava-pos-bridge.exe');
export const WIN_SIM = path.join(WIN64_BUILD, 'tools/simulator/fiscal-driver-sim.exe');
export const WINE_RUN = path.join(ROOT, 'tools/wine-run.sh');
export const TEST_PAGE = path.join(ROOT, 'web/test.html');
export const CLIENT_MODULE = path.join(ROOT, 'web/quintava-bridge.js');

export const PREFIX = ',1,______,_,__;';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qpb-e2e-'));
  t?.after(() => removeDir(dir));
  return dir;
}

// A process that is still closing may write into the folder meanwhile.
function removeDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

export async function freePort(host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, host, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Polls fn until it returns a truthy value; throws with `what` after the timeout.
export async function waitFor(what, fn, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// A started program whose output is collected; stop() ends it and waits.
class Proc {
  constructor(cmd, args, opts = {}) {
    this.out = '';
    this.exited = false;
    this.child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
    this.child.stdout.on('data', (d) => { this.out += d; });
    this.child.stderr.on('data', (d) => { this.out += d; });
    this.done = new Promise((resolve) => this.child.on('exit', (code, sig) => {
      this.exited = true;
      resolve({ code, sig });
    }));
  }

  async stop() {
    if (this.exited) return;
    this.child.kill('SIGTERM');
    const t = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.done;
    clearTimeout(t);
  }
}

// Places the program in a folder of its own (its state folder: log and settings
// land there) and answers the new path.
function placeBinary(binary, dir) {
  const target = path.join(dir, path.basename(binary));
  try {
    fs.linkSync(binary, target);
  } catch {
    fs.copyFileSync(binary, target);
    fs.chmodSync(target, 0o755);
  }
  return target;
}

// The bridge in a fresh state folder with a data folder beside it. The settings
// point the updater at a closed local port, so nothing ever leaves the machine.
export async function startBridge(t, { dev = true, windows = false, origins } = {}) {
  const root = tempDir(t);
  const state = path.join(root, 'state');
  const data = path.join(root, 'cash-register-data');
  fs.mkdirSync(state);
  fs.mkdirSync(data);
  const settings = { dir: '', port: 7788, update_url: 'http://127.0.0.1:9/bridge/latest.json' };
  if (origins) settings.origins = origins;
  fs.writeFileSync(path.join(state, 'quintava-pos-bridge.json'), JSON.stringify(settings, null, 2) + '\n');
  const port = await freePort();
  const exe = placeBinary(windows ? WIN_BRIDGE : NATIVE_BRIDGE, state);
  const dirArg = windows ? winPath(data) : data;
  const args = ['--no-tray', '--no-autostart', '--port', String(port), '--dir', dirArg];
  if (dev) args.unshift('--dev');
  const proc = windows ? new Proc(WINE_RUN, [exe, ...args]) : new Proc(exe, args);
  t.after(() => proc.stop());
  const base = `http://127.0.0.1:${port}`;
  await waitFor(`the bridge on ${base}`, async () => {
    if (proc.exited) throw new Error(`bridge ended early:\n${proc.out}`);
    try {
      return (await fetch(base + '/version')).ok;
    } catch {
      return false;
    }
  }, windows ? 120000 : 30000, 200);
  return {
    base, port, data, state, proc,
    dirArg,
    log: () => readIfExists(path.join(state, 'quintava-pos-bridge.log')),
  };
}

export function startSimulator(t, data, extra = [], { windows = false } = {}) {
  const args = ['--dir', windows ? winPath(data) : data, '--delay', '300', ...extra];
  const proc = windows ? new Proc(WINE_RUN, [WIN_SIM, ...args]) : new Proc(NATIVE_SIM, args);
  t.after(() => proc.stop());
  return proc;
}

// The Windows form of a path on this machine, as Wine's drive Z: shows it.
export function winPath(p) {
  return 'Z:' + p.replace(/\//g, '\\');
}

export function readIfExists(p) {
  try {
    return fs.readFileSync(p, 'utf8');
  } catch {
    return '';
  }
}

// Serves the test page and the page client (and nothing else) on host, for
// instance 127.0.0.2; "/" is an empty page to load the client into. Sandboxed
// pages run in an opaque origin, which the browser sends as "null", as it does
// for a page opened from a file.
export async function servePage(t, host, { sandboxed = false } = {}) {
  const files = {
    '/test.html': [TEST_PAGE, 'text/html; charset=utf-8'],
    '/quintava-bridge.js': [CLIENT_MODULE, 'text/javascript; charset=utf-8'],
  };
  const server = http.createServer((req, res) => {
    const pathname = new URL(req.url, 'http://x').pathname;
    const headers = sandboxed
      ? { 'Content-Security-Policy': 'sandbox allow-scripts', 'Access-Control-Allow-Origin': '*' } : {};
    if (pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...headers });
      res.end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    const file = files[pathname];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file[1], 'Cache-Control': 'no-store', ...headers });
    res.end(fs.readFileSync(file[0]));
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  t.after(() => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();  // the browser keeps its connection open
  }));
  return `http://${host}:${server.address().port}`;
}

// Headless Chromium from the system, in a new empty profile.
export async function launchBrowser(t) {
  const { chromium } = await import('playwright-core');
  // The profile goes only after the browser has closed: it writes there until then.
  const profile = tempDir();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  t.after(async () => {
    await context.close();
    removeDir(profile);
  });
  return context;
}

// A receipt in the line format, with CR LF after each line, as the bridge writes it.
export function receiptBytes(lines) {
  return Buffer.from(lines.map((l) => l.replace(/[\r\n]+$/, '') + '\r\n').join(''), 'utf8');
}

export async function getJSON(url, init) {
  const res = await fetch(url, init);
  return { status: res.status, headers: res.headers, body: await res.json() };
}

export async function postJSON(url, body) {
  return getJSON(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}
