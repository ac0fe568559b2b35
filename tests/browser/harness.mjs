// What the browser tests share: the service binary run from a folder of its own (and started
// again from the same folder), chromium, the capture queue, the virtual label printer, and
// screenshots.
//
// Environment: TW_BINARY, TW_SOURCE_DIR, TW_ARTIFACTS, TW_CHROMIUM, and from the test services
// CUPS_SERVER, TW_CUPS_QUEUE, TW_CUPS_SECOND_QUEUE and TW_CUPS_CAPTURE_DIR.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const binary = process.env.TW_BINARY;
export const sourceDir = process.env.TW_SOURCE_DIR;
export const artifacts = process.env.TW_ARTIFACTS ?? fs.mkdtempSync(path.join(os.tmpdir(), "tw-browser-artifacts-"));
export const captureDir = process.env.TW_CUPS_CAPTURE_DIR;
export const queue = process.env.TW_CUPS_QUEUE;
export const secondQueue = process.env.TW_CUPS_SECOND_QUEUE;
export const printing = Boolean(process.env.CUPS_SERVER && queue && secondQueue && captureDir);
fs.mkdirSync(artifacts, { recursive: true });

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function until(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// One service process in a folder of its own, as it is installed. `env` adds to the
// environment (CUPS_SERVER pointing nowhere makes the spooler unreachable).
export class Service {
  static async start(name, settings = {}, env = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tw-browser-${name}-`));
    const exe = path.join(dir, path.basename(binary));
    fs.copyFileSync(binary, exe);
    fs.chmodSync(exe, 0o755);
    const port = await freePort();
    const config = { host: "127.0.0.1", port: String(port), printer: queue ?? "zebra", open_browser: false, ...settings };
    fs.writeFileSync(path.join(dir, "config.json"), JSON.stringify(config, null, 2));
    const service = new Service(name, dir, Number(config.port) || port, env);
    await service.run();
    return service;
  }

  constructor(name, dir, port, env) {
    Object.assign(this, { name, dir, port, env, runs: 0, url: `http://127.0.0.1:${port}` });
  }

  async run() {
    this.runs += 1;
    const out = fs.openSync(path.join(artifacts, `${this.name}-${this.runs}-stdout.txt`), "w");
    this.child = spawn(path.join(this.dir, path.basename(binary)), [], {
      cwd: this.dir, stdio: ["ignore", out, out], env: { ...process.env, ...this.env } });
    await until(`${this.name} to answer`, async () => {
      if (this.child.exitCode !== null) throw new Error(`${this.name} exited with ${this.child.exitCode}`);
      try {
        return (await fetch(`${this.url}/info`)).ok;
      } catch {
        return false;
      }
    });
  }

  // Stops the process and starts it again from the same folder and config.json.
  async restart() {
    await this.halt();
    await this.run();
  }

  async halt() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    await exited;
  }

  log() {
    return fs.readFileSync(path.join(this.dir, "log.log"), "utf8");
  }

  config() {
    return JSON.parse(fs.readFileSync(path.join(this.dir, "config.json"), "utf8"));
  }

  async stop() {
    await this.halt();
    const log = path.join(this.dir, "log.log");
    if (fs.existsSync(log)) fs.copyFileSync(log, path.join(artifacts, `${this.name}-log.log`));
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

export async function launchBrowser(viewport = { width: 1280, height: 800 }, { hasTouch = false, bypassCSP = false } = {}) {
  const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), "tw-chromium-")), {
    executablePath: process.env.TW_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    viewport,
    hasTouch,
    bypassCSP,
  });
  // The home page's tracking image lives outside; answer it here.
  await context.route("**/trk.gif*", (route) => route.fulfill({
    status: 200, contentType: "image/gif",
    body: Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64") }));
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

export const captureNames = () => new Set(fs.readdirSync(captureDir));

// Waits for a capture that was not there before, is complete (a capture file appears when its
// connection opens and grows while the job arrives: it counts once its size held for one look)
// and passes `test`, and returns its bytes. Other tests print to the same queue at the same time, so
// "the newest capture" may be theirs.
export async function captureMatching(before, test) {
  const sizes = new Map();
  return until("a matching label at the capture listener", () => {
    for (const name of [...captureNames()].sort()) {
      // Jobs only (conn-*): a connection still arriving has a dot-name until its peer closed, and
      // one that only asked for the printer's status is kept as status-*.
      if (before.has(name) || !name.startsWith("conn-")) continue;
      const data = fs.readFileSync(path.join(captureDir, name));
      const settled = data.length > 0 && sizes.get(name) === data.length;
      sizes.set(name, data.length);
      if (settled && test(data)) return data;
    }
    return false;
  }, 30000);
}

// Waits for the capture listener to receive exactly `bytes` in a connection that was not there
// before.
export const captured = (before, bytes) => captureMatching(before, (data) => data.equals(bytes));

export async function shot(page, name) {
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
}

// The virtual label printer (built beside the service) with a CUPS queue to it; nothing when it
// is not built. `command` sends one control line (see tools/virtual-printer) and gives the reply.
export async function virtualPrinter(queueName) {
  const program = path.join(path.dirname(binary), "tarnwell-virtual-printer");
  if (!fs.existsSync(program)) return null;
  const port = await freePort();
  const controlPort = await freePort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tw-virtual-"));
  const child = spawn(program, ["--port", String(port), "--control-port", String(controlPort), "--dir", dir,
                                "--host", "127.0.0.1"], { stdio: "ignore" });
  const command = (line) => new Promise((resolve, reject) => {
    const socket = net.connect(controlPort, "127.0.0.1");
    let answer = "";
    socket.on("error", reject);
    socket.on("data", (d) => {
      answer += d;
      if (answer.includes("\n")) { socket.end(); resolve(answer.trim()); }
    });
    socket.write(line + "\n");
  });
  await until("the virtual printer", async () => command("status").then(() => true, () => false));
  execFileSync("lpadmin", ["-p", queueName, "-E", "-v", `socket://127.0.0.1:${port}`], { stdio: "pipe" });
  return {
    command,
    async stop() {
      execFileSync("lpadmin", ["-x", queueName], { stdio: "pipe" });
      child.kill("SIGTERM");
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
