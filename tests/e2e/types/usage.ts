// A POS page's use of the client, type-checked against the installed package.
import { Bridge, BridgeError, DEFAULT_BASE, newReceiptId } from "quintava-bridge";
import type { BridgeErrorCode, Progress, ReceiptStatus } from "quintava-bridge";

const lines: string[] = ["S,1,______,_,__;Cafea espresso;7.50;2;1", "T,1,______,_,__;1;15.00"];

export async function sell(bridge = new Bridge(DEFAULT_BASE)): Promise<string> {
  const id = newReceiptId();
  const ctl = new AbortController();
  try {
    const { file, duplicate } = await bridge.print(lines, { id, signal: ctl.signal });
    const since = Date.now();
    const status: ReceiptStatus = await bridge.waitForAnswer(id, {
      since,
      timeoutMs: 60000,
      signal: ctl.signal,
      onProgress: (state: Progress, s: ReceiptStatus) => console.log(state, s.pending, s.executed),
    });
    const both = await bridge.printAndWait(lines, { timeoutMs: 1000, onProgress: (state) => console.log(state) });
    const total = (status.result?.payments ?? []).reduce((sum, p) => sum + (p.amount ?? 0), 0);
    return `${file} ${duplicate} ${both.id} ${both.duplicate} ${status.errors?.join("\n") ?? ""} ${total} ${both.result?.state}`;
  } catch (e) {
    if (e instanceof BridgeError) {
      const code: BridgeErrorCode = e.code;
      switch (code) {
        case "no_dir":
          await bridge.setDir("D:\\casa\\cash-register-data");
          break;
        case "unreachable":
        case "refused":
        case "vanished":
        case "timeout":
          return `${e.message} ${e.id ?? ""} ${e.status?.pending ?? ""} ${e.reply?.error ?? ""}`;
      }
    }
    throw e;
  }
}

export async function settings(bridge: Bridge): Promise<void> {
  const h = await bridge.health();
  const dir: string = h.dir;
  const c = await bridge.config();
  const origins: string[] | undefined = c.config.origins;
  const set = await bridge.setCardTerminal(!h.cardTerminal);
  const u = await bridge.checkUpdate({ download: false });
  console.log(dir, origins, set.cardTerminal, u.available, u.status, h.update.status, c.configFile);
}

// What the types must refuse.
export async function misuse(bridge: Bridge): Promise<void> {
  // @ts-expect-error lines are texts
  await bridge.print([1, 2]);
  // @ts-expect-error an id is a text
  await bridge.print(lines, { id: 1234567 });
  // @ts-expect-error there is no such option
  await bridge.waitForAnswer("1234567", { timeout: 5 });
  // @ts-expect-error progress is pending or executed
  await bridge.waitForAnswer("1234567", { onProgress: (state: "answered") => state });
  // @ts-expect-error not an error code
  const code: BridgeErrorCode = "network";
  // @ts-expect-error the card-terminal flag is true or false
  await bridge.setCardTerminal("yes");
  // @ts-expect-error an answer's state is ok, canceled or unknown
  if ((await bridge.printAndWait(lines)).result?.state === "printed") console.log(code);
}
