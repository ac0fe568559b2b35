// Types of tarnwell.js and tarnwell.mjs, the Tarnwell Print Server's JavaScript client.
//   import { connect } from "http://localhost:8080/static/tarnwell.mjs";

export interface ConnectOptions {
  /** Where the service answers; default "http://localhost:8080". */
  baseUrl?: string;
  /** Basic credentials, when the service asks for a login. */
  username?: string;
  password?: string;
  /** A fetch function to use instead of the global one. */
  fetch?: typeof fetch;
}

/** One label: its text, its bytes, or (alone) a picture or PDF as a Blob or File. */
export type Label = string | ArrayBuffer | ArrayBufferView | Blob;

export interface LabelOptions {
  /** The printer; default the service's configured one. */
  printer?: string;
  /** "text" (default): strings are label text, sent as UTF-8; "base64": strings are base64 already. */
  encoding?: "text" | "base64";
  /** Pictures: the label's size in inches, the printer's resolution, where the picture starts. */
  label_width?: number;
  label_height?: number;
  dpi?: number;
  starting_point_x?: number;
  starting_point_y?: number;
  /** Pictures: trim the white border first. */
  auto_crop?: boolean;
}

export interface PrintOptions extends LabelOptions {
  /** All labels as one spooler job. */
  together?: boolean;
}

export interface PrintResult {
  /** The ids of the jobs the print made, in print order. */
  jobs: string[];
  /** The printer's own problem keyword ("media-out", "head-open", ...) when it reports one. */
  printerProblem: string | null;
}

export interface PreviewLabel {
  /** "data:image/png;base64,..." */
  png: string;
  width: number;
  height: number;
  dpi: number;
  warnings: string[];
}

export type JobState =
  | "pending" | "held" | "processing" | "stopped" | "completed" | "printed" | "waiting"
  | "unconfirmed" | "canceled" | "aborted" | "gone";

export interface Job {
  id: string;
  printer: string;
  state: JobState;
  reasons: string[];
  /** RFC 3339 */
  created: string;
  completed: string | null;
  labels: number;
  message: string;
  spooler_message: string;
  /** What holds the job up: "printer-unreachable" or the printer's own keyword ("media-out"); "" */
  problem: string;
  source: "web" | "packlist" | "queue" | "heartbeat" | "reprint";
  reprintable: boolean;
}

export interface Device {
  address: string;
  answering: boolean;
  errors: string[];
  warnings: string[];
  message: string;
  checked: string;
}

export interface PrinterStatus {
  name: string;
  default: boolean;
  state: "idle" | "printing" | "stopped" | string;
  accepting: boolean;
  reasons: string[];
  jobs: number;
  message: string;
  spooler_message: string;
  /** "printer-unreachable", "printer-stopped", "printer-rejecting", the printer's own ("media-out"), or "" */
  problem: string;
  device: Device | null;
}

export interface Status {
  spooler: { ok: boolean; error?: string };
  printer: string;
  labels_printed?: number;
  printers: PrinterStatus[];
  [more: string]: unknown;
}

export type Info =
  | { running: true; address: string; application: string; version: string; build_date: string }
  | { running: false; address: string; error: TarnwellError };

export interface TarnwellError extends Error {
  name: "TarnwellError";
  /** The service's keyword (its Tarnwell-Error header), "unreachable", "not-logged-in",
   *  "bad-reply" or "bad-argument"; null when the service gave none. */
  code: string | null;
  /** The HTTP status; 0 when there was no answer. */
  status: number;
  body?: string;
  job?: Job;
  timedOut?: boolean;
}

export interface WatchOptions {
  /** Called for each connection that fails; the client connects again by itself. */
  onError?: (error: Error) => void;
  /** Milliseconds before connecting again; the service's own "retry" wins. */
  retry?: number;
}

export declare class Client {
  constructor(options?: ConnectOptions);
  readonly baseUrl: string;
  info(): Promise<Info>;
  printers(): Promise<{ name: string; default: boolean }[]>;
  status(): Promise<Status>;
  print(label: Label | Label[], options?: PrintOptions): Promise<PrintResult>;
  preview(label: Label | Label[], options?: LabelOptions): Promise<PreviewLabel[]>;
  printPackingSlip(record: object, options?: { printer?: string }): Promise<{ jobs: string[]; reply: { Status: string } }>;
  job(id: string): Promise<Job>;
  jobs(filter?: { printer?: string; state?: JobState }): Promise<Job[]>;
  /** From the service's own pages and programs; another site's page gets code "cross-site". */
  cancel(id: string): Promise<Job>;
  /** From the service's own pages and programs; 410 when the labels are no longer kept. */
  reprint(id: string, options?: { printer?: string }): Promise<Job>;
  waitForJob(id: string, options?: { timeout?: number; interval?: number }): Promise<Job>;
  /** Returns a function that stops watching. */
  watch(onStatus?: (status: Status) => void, onJob?: (job: Job) => void, options?: WatchOptions): () => void;
}

export declare const TarnwellError: { prototype: TarnwellError };
export declare function connect(options?: ConnectOptions): Client;
declare const Tarnwell: { Client: typeof Client; TarnwellError: typeof TarnwellError; connect: typeof connect; version: string };
export default Tarnwell;

declare global {
  /** Defined by tarnwell.js loaded as a classic script. */
  var Tarnwell: { Client: typeof Client; TarnwellError: typeof TarnwellError; connect: typeof connect; version: string };
}
