// Client of the Quintava POS bridge for the POS page: prints a receipt exactly
// once and follows it until the fiscal driver answers. An ES module without
// dependencies, for any current browser.

export const DEFAULT_BASE = "http://127.0.0.1:7788";

const ID_MIN = 1000000;
const ID_SPAN = 8000000;        // ids 1000000 to 8999999
const RETRIES = 3;              // network failures retried after the first attempt
const RETRY_WINDOW_MS = 10000;  // every retry starts within this time of the first attempt
const RETRY_PAUSES_MS = [300, 1000, 2500];
const LONG_POLL_MS = 15000;     // the longest wait the bridge grants to one status request
const REPLY_GRACE_MS = 5000;    // how long past its own wait a status reply may take to arrive
const VANISHED_RECHECK_MS = 500;
const DEFAULT_TIMEOUT_MS = 120000;
const UPDATE_LIMIT_MS = 300000; // a check that downloads the new version takes its time

export class BridgeError extends Error {
  constructor(code, message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = "BridgeError";
    this.code = code;
    if (details.id !== undefined) this.id = details.id;
    if (details.reply !== undefined) this.reply = details.reply;
    if (details.status !== undefined) this.status = details.status;
  }
}

// A receipt id, uniform over 1000000–8999999: 32-bit values at or above the
// largest multiple of the span are drawn again, so the remainder has no bias.
export function newReceiptId() {
  const limit = Math.floor(0x100000000 / ID_SPAN) * ID_SPAN;
  const word = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(word);
    if (word[0] < limit) return String(ID_MIN + (word[0] % ID_SPAN));
  }
}

function abortReason(signal) {
  return signal.reason !== undefined ? signal.reason : new DOMException("The operation was aborted.", "AbortError");
}

function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) return reject(abortReason(signal));
    const done = () => {
      if (signal) signal.removeEventListener("abort", onAbort);
    };
    const timer = setTimeout(() => { done(); resolve(); }, ms);
    const onAbort = () => { clearTimeout(timer); done(); reject(abortReason(signal)); };
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
  });
}

// Follows the caller's signal and gives up by itself after ms.
function limitSignal(signal, ms) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(new DOMException("The bridge did not answer in time.", "TimeoutError")), ms);
  const onAbort = () => ctl.abort(abortReason(signal));
  if (signal) {
    if (signal.aborted) onAbort();
    else signal.addEventListener("abort", onAbort, { once: true });
  }
  return {
    signal: ctl.signal,
    release() {
      clearTimeout(timer);
      if (signal) signal.removeEventListener("abort", onAbort);
    },
  };
}

function pageOrigin() {
  try {
    return globalThis.location ? globalThis.location.origin : "";
  } catch {
    return "";
  }
}

// A page cannot tell these cases apart: the browser reports each as a failed fetch.
function unreachableMessage(base, cause, id) {
  const origin = pageOrigin();
  return `Cannot reach the bridge at ${base} (${cause && cause.message ? cause.message : cause}). ` +
    "Possible causes: no bridge is running on this computer; " +
    `the bridge does not allow this page's origin${origin ? " " + origin : ""} ` +
    "(add it under \"origins\" in the bridge's settings file; a page opened from a file needs the bridge's -dev option); " +
    "or the browser's Local Network Access permission for this site was refused." +
    (id === undefined ? "" : ` Receipt ${id} may or may not have been written: print it again with the same id ` +
      "within 15 minutes and the bridge will not write it twice.");
}

export class Bridge {
  constructor(base = DEFAULT_BASE) {
    this.base = String(base).replace(/\/+$/, "");
  }

  // One request and its reply, the bridge's JSON object with "ok" true. A
  // network failure comes out as the browser gives it (a TypeError or the abort).
  async #send(method, path, body, signal, id) {
    const init = { method, cache: "no-store", signal };
    if (body !== undefined) {
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
    const res = await fetch(this.base + path, init);
    const text = await res.text();
    let reply;
    try {
      reply = JSON.parse(text);
    } catch {
      reply = undefined;
    }
    if (!res.ok || reply === null || typeof reply !== "object") {
      throw new BridgeError("unreachable",
        `Something other than the bridge answers at ${this.base}${path}: HTTP ${res.status} ${text.trim().slice(0, 200)}`,
        { id });
    }
    if (!reply.ok) {
      throw new BridgeError(reply.code === "no_dir" ? "no_dir" : "refused", String(reply.error || "refused"), { id, reply });
    }
    return reply;
  }

  // A request that fails only with a BridgeError or the caller's abort. Each
  // attempt gets limitMs. With retry, a network failure is tried again at most
  // RETRIES times, each retry starting within RETRY_WINDOW_MS of the first
  // attempt: only for requests that may safely arrive twice.
  async #exchange(method, path, body, { signal, limitMs = RETRY_WINDOW_MS, retry = false, id, tries = { n: 0 } } = {}) {
    const start = Date.now();
    for (let n = 0; ; n++) {
      const limit = limitSignal(signal, limitMs);
      tries.n++;
      try {
        return await this.#send(method, path, body, limit.signal, id);
      } catch (e) {
        if (signal && signal.aborted) throw abortReason(signal);
        if (e instanceof BridgeError) throw e;
        const err = new BridgeError("unreachable", unreachableMessage(this.base, e, path === "/print" ? id : undefined), { id, cause: e });
        const pause = RETRY_PAUSES_MS[n];
        if (!retry || n >= RETRIES || Date.now() + pause - start >= RETRY_WINDOW_MS) throw err;
        await sleep(pause, signal);
      } finally {
        limit.release();
      }
    }
  }

  // Writes the receipt with the given id, or one chosen here. A lost reply is
  // retried with the same id: the bridge then answers "duplicate": true for the
  // receipt it already wrote, which counts as success.
  async print(lines, options = {}) {
    const { signal } = options;
    const chosen = options.id === undefined || options.id === null || options.id === "";
    let id = chosen ? newReceiptId() : String(options.id);
    for (let draw = 1; ; draw++) {
      const tries = { n: 0 };
      const reply = await this.#exchange("POST", "/print", { lines, id }, { signal, retry: true, id, tries });
      // A duplicate of an id drawn here, on the first attempt, is another
      // receipt's id: draw again rather than leave this receipt unprinted.
      if (reply.duplicate === true && chosen && tries.n === 1 && draw < 4) {
        id = newReceiptId();
        continue;
      }
      return { id: String(reply.id), file: String(reply.file), duplicate: reply.duplicate === true };
    }
  }

  // Follows the receipt until the fiscal driver answers it: long polls while
  // it waits, reports "pending" and "executed" as they are seen, and resolves
  // with the status reply that carries the answer.
  async waitForAnswer(id, options = {}) {
    id = String(id);
    const { signal, onProgress } = options;
    const timeoutMs = options.timeoutMs === undefined ? DEFAULT_TIMEOUT_MS : options.timeoutMs;
    const since = options.since ? Math.floor(Number(options.since)) : 0;
    const deadline = Date.now() + timeoutMs;
    let last = null;
    let reported = "";
    let vanishedOnce = false;
    for (;;) {
      if (signal && signal.aborted) throw abortReason(signal);
      const left = deadline - Date.now();
      if (left <= 0) {
        throw new BridgeError("timeout",
          `No answer from the fiscal driver for receipt ${id} within ${timeoutMs} ms` +
          (last ? ` (last seen ${last.executed ? "executed" : last.pending ? "pending" : "nowhere"})` : ""),
          { id, status: last || undefined });
      }
      // The first look is at once; later ones wait. While the receipt waits for
      // the driver the poll ends when it is picked up, so "executed" shows at once.
      let query = "";
      if (last && !vanishedOnce) {
        query = `?wait=${Math.min(LONG_POLL_MS, left)}` + (last.pending ? "" : "&answer=1");
        if (since > 0) query += `&since=${since}`;
      }
      const wait = query ? Math.min(LONG_POLL_MS, left) : 0;
      const s = await this.#exchange("GET", `/status/${encodeURIComponent(id)}${query}`, undefined,
        { signal, limitMs: wait + REPLY_GRACE_MS, retry: true, id });
      last = s;
      if (s.answered) return s;
      if (!s.pending && !s.executed) {
        // Looked at twice, in case the driver was just moving the file.
        if (vanishedOnce) {
          throw new BridgeError("vanished",
            `Receipt ${id} is neither waiting, executed nor answered: it was never written, was removed, ` +
            "or the data folder is missing", { id, status: s });
        }
        vanishedOnce = true;
        await sleep(VANISHED_RECHECK_MS, signal);
        continue;
      }
      vanishedOnce = false;
      const state = s.pending ? "pending" : "executed";
      if (state !== reported) {
        reported = state;
        if (onProgress) onProgress(state, s);
      }
    }
  }

  // Prints and waits for the answer. The answer must be newer than this call,
  // unless the receipt is a duplicate of one printed before it.
  async printAndWait(lines, options = {}) {
    const since = Date.now();
    const printed = await this.print(lines, { id: options.id, signal: options.signal });
    const earlier = printed.duplicate && options.id !== undefined && options.id !== null && options.id !== "";
    const status = await this.waitForAnswer(printed.id, {
      since: earlier ? 0 : since,
      timeoutMs: options.timeoutMs,
      signal: options.signal,
      onProgress: options.onProgress,
    });
    return { ...status, duplicate: printed.duplicate, file: printed.file };
  }

  health(options = {}) {
    return this.#exchange("GET", "/health", undefined, { signal: options.signal });
  }

  config(options = {}) {
    return this.#exchange("GET", "/config", undefined, { signal: options.signal });
  }

  setDir(dir, options = {}) {
    return this.#exchange("POST", "/config", { dir }, { signal: options.signal });
  }

  setCardTerminal(on, options = {}) {
    return this.#exchange("POST", "/config", { cardTerminal: !!on }, { signal: options.signal });
  }

  // With download, a newer version is fetched too (the bridge installs it after
  // three minutes without printing).
  checkUpdate(options = {}) {
    return this.#exchange(options.download ? "POST" : "GET", "/update/check", undefined,
      { signal: options.signal, limitMs: UPDATE_LIMIT_MS });
  }
}
