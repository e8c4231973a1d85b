// Types of the Quintava POS bridge client (quintava-bridge.js).

/** "http://127.0.0.1:7788" */
export declare const DEFAULT_BASE: string;

/**
 * What a page can act on:
 * - "unreachable": no bridge is running, or the browser blocked the request (origin not allowed,
 *   Local Network Access permission refused); also something other than the bridge answering;
 * - "no_dir": the data folder is missing: offer `setDir`;
 * - "refused": the bridge refused the request; the message is its own `error` text (Romanian, for the shop);
 * - "vanished": the receipt is neither waiting, executed nor answered;
 * - "timeout": no answer within `timeoutMs`.
 */
export type BridgeErrorCode = "unreachable" | "no_dir" | "refused" | "vanished" | "timeout";

export declare class BridgeError extends Error {
  constructor(code: BridgeErrorCode, message: string, details?: { id?: string; reply?: BridgeReply; status?: ReceiptStatus; cause?: unknown });
  readonly name: "BridgeError";
  readonly code: BridgeErrorCode;
  /** The receipt concerned, for errors of `print`, `waitForAnswer` and `printAndWait`. */
  readonly id?: string;
  /** The bridge's reply, for "no_dir" and "refused". */
  readonly reply?: BridgeReply;
  /** The last status seen, for "vanished" and "timeout". */
  readonly status?: ReceiptStatus;
}

export interface BridgeReply {
  ok: boolean;
  error?: string;
  code?: string;
  [key: string]: unknown;
}

export interface PrintResult {
  id: string;
  /** Path of the receipt file on the bridge's computer. */
  file: string;
  /** True when the bridge already had this receipt (a retried or repeated print); it was not written again. */
  duplicate: boolean;
}

export interface Payment {
  name: string;
  code: number;
  amount: number | null;
  receiptNo?: string;
  authCode?: string;
  rrn?: string;
  cardNo?: string;
  batchNo?: string;
  cardCompany?: string;
  paymentDate?: string;
}

/** The fiscal driver's answer, parsed. */
export interface AnswerResult {
  state: "ok" | "canceled" | "unknown";
  rawState: string;
  z?: number;
  nr?: number;
  bf?: number;
  payments: Payment[];
}

export interface ReceiptStatus {
  ok: true;
  id: string;
  pending: boolean;
  executed: boolean;
  done: boolean;
  answered: boolean;
  /** Lines the driver refused. */
  errors?: string[];
  /** The answer file as it is. */
  nrb?: string;
  result?: AnswerResult;
  /** The response file as it is. */
  response?: string;
}

export type Progress = "pending" | "executed";

export interface PrintOptions {
  /** Seven digits, 1000000–8999999; chosen at random when absent. */
  id?: string;
  signal?: AbortSignal;
}

export interface WaitOptions {
  /** Milliseconds since 1970 when the receipt was printed: older answer files (less 60 s) are ignored. */
  since?: number;
  /** Default 120000. */
  timeoutMs?: number;
  signal?: AbortSignal;
  onProgress?: (state: Progress, status: ReceiptStatus) => void;
}

export interface PrintAndWaitOptions {
  id?: string;
  timeoutMs?: number;
  signal?: AbortSignal;
  onProgress?: (state: Progress, status: ReceiptStatus) => void;
}

export interface RequestOptions {
  signal?: AbortSignal;
}

export interface Health {
  ok: true;
  name: string;
  version: string;
  dir: string;
  dirExists: boolean;
  dirSource: string;
  port: number;
  cardTerminal: boolean;
  uptime: number;
  update: { available: string; status: string };
  lastPrint?: string;
  autostart?: string;
  autostartWanted?: boolean;
}

export interface ConfigInfo {
  ok: true;
  autostart: boolean;
  config: {
    dir?: string;
    dir_source?: string;
    port?: number;
    origins?: string[];
    autostart?: boolean;
    card_terminal?: boolean;
    update_url?: string;
    pos_url?: string;
    dev?: boolean;
  };
  configFile: string;
  dirExists: boolean;
}

export interface ConfigChange {
  ok: true;
  dir?: string;
  cardTerminal?: boolean;
}

export interface UpdateCheck {
  ok: true;
  available: string;
  status: string;
}

/** A new receipt id, uniform over 1000000–8999999. */
export declare function newReceiptId(): string;

export declare class Bridge {
  /** @param base the bridge's address, "http://127.0.0.1:7788" unless given */
  constructor(base?: string);
  readonly base: string;
  print(lines: readonly string[], options?: PrintOptions): Promise<PrintResult>;
  waitForAnswer(id: string, options?: WaitOptions): Promise<ReceiptStatus>;
  printAndWait(lines: readonly string[], options?: PrintAndWaitOptions): Promise<ReceiptStatus & PrintResult>;
  health(options?: RequestOptions): Promise<Health>;
  config(options?: RequestOptions): Promise<ConfigInfo>;
  setDir(dir: string, options?: RequestOptions): Promise<ConfigChange>;
  setCardTerminal(on: boolean, options?: RequestOptions): Promise<ConfigChange>;
  checkUpdate(options?: RequestOptions & { download?: boolean }): Promise<UpdateCheck>;
}
