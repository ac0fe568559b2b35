// tarnwell.js from a shop's page on another origin, in chromium: list printers, print a ZPL label
// and a PNG, follow both jobs to "completed" on the capture queue, print a packing slip, and see
// a "Printing failed" rejection for a printer that does not exist. The page is served by a small
// HTTP server of the test's own on another port, as a web shop's page would be.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Service, captureDir, captureMatching, captureNames, captured, launchBrowser, printing, queue, shot }
  from "./harness.mjs";

function shopPage(serviceUrl) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>A web shop</title>
<script src="${serviceUrl}/static/tarnwell.js"></script></head>
<body><h1>Orders</h1><pre id="out"></pre></body></html>`;
}

describe("tarnwell.js on another origin", { concurrency: false }, () => {
  let service, shop, shopUrl, browser;

  before(async () => {
    service = await Service.start("client");
    shop = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(shopPage(service.url));
    });
    await new Promise((resolve) => shop.listen(0, "localhost", resolve));
    shopUrl = `http://localhost:${shop.address().port}/shop`;
    browser = await launchBrowser();
    await browser.page.goto(shopUrl);
    assert.notEqual(new URL(shopUrl).origin, new URL(service.url).origin);
  });

  after(async () => {
    await browser?.context.close();
    shop?.close();
    await service?.stop();
  });

  const inShop = (fn, arg) => browser.page.evaluate(fn, arg);

  it("loads as a classic script and as a module", async () => {
    const kinds = await inShop(async (base) => {
      const module = await import(`${base}/static/tarnwell.mjs`);
      return { classic: typeof window.Tarnwell?.connect, module: typeof module.connect,
               same: module.default === window.Tarnwell };
    }, service.url);
    assert.deepEqual(kinds, { classic: "function", module: "function", same: true });
    // The TypeScript declarations beside them, readable from the shop's page too, name every method.
    const declarations = await inShop(async (base) => {
      const reply = await fetch(`${base}/static/tarnwell.d.ts`);
      return { type: reply.headers.get("Content-Type"), text: await reply.text(),
               methods: Object.keys(Tarnwell.Client.prototype).filter((m) => !m.startsWith("_")) };
    }, service.url);
    assert.equal(declarations.type, "text/plain; charset=utf-8");
    for (const m of declarations.methods) assert.match(declarations.text, new RegExp(`\\b${m}\\(`), m);
  });

  it("lists the printers and reads the status", async (t) => {
    const { list, status } = await inShop(async (base) => {
      const client = Tarnwell.connect({ baseUrl: base });
      return { list: await client.printers(), status: await client.status() };
    }, service.url);
    assert.ok(Array.isArray(list));
    if (!printing) return t.skip("no CUPS queues in the environment");
    assert.ok(list.some((p) => p.name === queue && p.default === true), JSON.stringify(list));
    assert.equal(status.spooler.ok, true);
    assert.equal(status.printer, queue);
  });

  it("prints a ZPL label and a PNG and follows both jobs to completed", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const zpl = "^XA^FO40,40^A0N,30,30^FDfrom a web shop^FS^XZ";
    const before = captureNames();
    const result = await inShop(async ({ base, zpl, printer }) => {
      const client = Tarnwell.connect({ baseUrl: base });
      const text = await client.print(zpl, { printer });
      const canvas = new OffscreenCanvas(120, 60);
      const draw = canvas.getContext("2d");
      draw.fillStyle = "#fff";
      draw.fillRect(0, 0, 120, 60);
      draw.fillStyle = "#000";
      draw.fillRect(10, 10, 100, 20);
      const png = new File([await canvas.convertToBlob({ type: "image/png" })], "label.png", { type: "image/png" });
      const picture = await client.print(png, { printer });
      const jobs = [...text.jobs, ...picture.jobs];
      const done = await Promise.all(jobs.map((id) => client.waitForJob(id, { timeout: 30000, interval: 200 })));
      return { textJobs: text.jobs, pictureJobs: picture.jobs, done };
    }, { base: service.url, zpl, printer: queue });
    assert.equal(result.textJobs.length, 1);
    assert.equal(result.pictureJobs.length, 1);
    for (const job of result.done) {
      assert.equal(job.state, "completed");
      assert.equal(job.printer, queue);
    }
    await captured(before, Buffer.from(zpl));
    // The PNG arrives as a graphic field (the service's ZPL for this picture).
    await captureMatching(before, (data) => data.toString("latin1").includes("^GF"));
    await shot(browser.page, "client-shop-page");
  });

  it("prints a packing slip and follows its job", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const before = captureNames();
    const result = await inShop(async (base) => {
      const client = Tarnwell.connect({ baseUrl: base });
      const slip = await client.printPackingSlip({ order_number: "WEB-77", items: [{ Sku: "A1", Qty: 2, Price: 3 }] });
      const job = await client.waitForJob(slip.jobs[0], { timeout: 30000, interval: 200 });
      return { reply: slip.reply, state: job.state };
    }, service.url);
    assert.equal(result.reply.Status, "OK");
    assert.equal(result.state, "completed");
    await captureMatching(before, (data) => /WEB-77/.test(data.toString("latin1")));
  });

  it("tells whether the service is there with info(), without throwing when it is not", async () => {
    const infos = await inShop(async (base) => Promise.all([base, "http://127.0.0.1:9"].map(async (b) => {
      const info = await Tarnwell.connect({ baseUrl: b }).info();
      return { running: info.running, address: info.address, version: info.version, code: info.error?.code };
    })), service.url);
    assert.equal(infos[0].running, true);
    assert.equal(infos[0].address, service.url);
    assert.match(infos[0].version, /^[0-9]+\.[0-9]+/);
    assert.deepEqual(infos[1], { running: false, address: "http://127.0.0.1:9", version: undefined, code: "unreachable" });
  });

  it("rejects with the HTTP status and the service's message", async () => {
    // A printer that does not exist, and a service that is not there at all.
    const table = [
      { what: "unknown printer", base: service.url, printer: "no-such-printer-here", status: 502,
        message: /^Printing failed: .*no-such-printer-here/ },
      { what: "no service", base: "http://127.0.0.1:9", printer: undefined, status: 0, message: /could not be reached/,
        code: "unreachable" },
      { what: "empty label", base: service.url, label: "", printer: undefined, status: 400, message: /^Nothing to print/,
        code: "nothing-to-print" },
      { what: "not a label", base: service.url, label: 42, printer: undefined, status: 0, message: /takes a string/,
        code: "bad-argument" },
    ];
    for (const c of table) {
      const error = await inShop(async ({ base, printer, label }) => {
        try {
          await Tarnwell.connect({ baseUrl: base }).print(label === undefined ? "^XA^XZ" : label, { printer });
          return null;
        } catch (e) {
          return { name: e.name, status: e.status, code: e.code, message: e.message, isError: e instanceof Error,
                   isTarnwell: e instanceof Tarnwell.TarnwellError };
        }
      }, c);
      assert.ok(error, `${c.what}: the promise resolved`);
      assert.equal(error.status, c.status, c.what);
      assert.match(error.message, c.message, c.what);
      if (c.code) assert.equal(error.code, c.code, c.what);
      assert.ok(error.isError && error.isTarnwell && error.name === "TarnwellError", c.what);
    }
  });

  it("sends Basic credentials when given them", async () => {
    const seen = [];
    const recorder = http.createServer((req, res) => {
      seen.push(req.headers.authorization ?? null);
      res.writeHead(200, { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Authorization, Accept",
                           "Content-Type": "application/json" });
      res.end(req.method === "OPTIONS" ? "" : "null");
    });
    await new Promise((resolve) => recorder.listen(0, "127.0.0.1", resolve));
    try {
      const list = await inShop(async (base) =>
        Tarnwell.connect({ baseUrl: base, username: "packer", password: "pâss:word" }).printers(),
        `http://127.0.0.1:${recorder.address().port}`);
      assert.deepEqual(list, []);
      assert.ok(seen.includes(`Basic ${Buffer.from("packer:pâss:word", "utf8").toString("base64")}`), JSON.stringify(seen));
    } finally {
      recorder.close();
    }
  });
});

// The job functions and watch() from a page of the service's own origin, against a stopped queue
// of the test's own that holds a job until it is canceled.
describe("tarnwell.js jobs and live events", { concurrency: false }, () => {
  let service, browser;
  const held = `tw_hold_${process.pid}`;
  const cups = (...args) => execFileSync(args[0], args.slice(1), { env: process.env, stdio: "pipe" });

  before(async () => {
    if (!printing) return;
    cups("lpadmin", "-p", held, "-E", "-v", "socket://127.0.0.1:9");
    cups("cupsdisable", held);
    service = await Service.start("client-jobs");
    browser = await launchBrowser();
    await browser.page.goto(`${service.url}/static/tarnwell-demo.html`);
  });

  after(async () => {
    await browser?.context.close();
    await service?.stop();
    if (printing) cups("lpadmin", "-x", held);
  });

  it("lists, cancels and reprints jobs, with the service's keyword on each refusal", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const zpl = "^XA^FO40,40^A0N,30,30^FDprint me again^FS^XZ";
    const before = captureNames();
    const r = await browser.page.evaluate(async ({ zpl, queue, held }) => {
      const client = Tarnwell.connect({ baseUrl: location.origin });
      const done = (await client.print(zpl, { printer: queue })).jobs[0];
      await client.waitForJob(done, { timeout: 30000, interval: 200 });
      const waiting = (await client.print("^XA^FDheld^FS^XZ", { printer: held })).jobs[0];
      const codeOf = (promise) => promise.then(() => null, (e) => ({ code: e.code, status: e.status }));
      return {
        done, waiting,
        listed: (await client.jobs()).map((j) => j.id),
        onHeld: (await client.jobs({ printer: held })).map((j) => j.id),
        again: await client.reprint(done),
        cancelled: await client.cancel(waiting),
        cancelFinished: await codeOf(client.cancel(done)),
        unknown: await codeOf(client.job("no-such-job")),
      };
    }, { zpl, queue, held });
    assert.deepEqual(r.listed.slice(0, 2), [r.waiting, r.done], "newest first");
    assert.deepEqual(r.onHeld, [r.waiting]);
    assert.equal(r.again.source, "reprint");
    assert.notEqual(r.again.id, r.done);
    assert.equal(r.cancelled.id, r.waiting);
    assert.equal(r.cancelled.state, "canceled");
    assert.deepEqual(r.cancelFinished, { code: "job-finished", status: 409 });
    assert.deepEqual(r.unknown, { code: "job-not-found", status: 404 });
    // The reprint's bytes are the first print's, once more: two new captures of the same bytes.
    const first = await captureMatching(before, (data) => data.equals(Buffer.from(zpl)));
    const firstName = [...captureNames()].find((n) => !before.has(n) &&
      fs.readFileSync(path.join(captureDir, n)).equals(first));
    await captured(new Set([...before, firstName]), Buffer.from(zpl));
  });

  it("watch() sends the status at once, then job events, and stops when told", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const r = await browser.page.evaluate(async ({ queue }) => {
      const client = Tarnwell.connect({ baseUrl: location.origin });
      const statuses = [];
      const jobs = [];
      let firstStatus;
      const gotStatus = new Promise((resolve) => { firstStatus = resolve; });
      const stop = client.watch((s) => { statuses.push(s); firstStatus(); }, (j) => jobs.push(j));
      await gotStatus;
      const id = (await client.print("^XA^FDwatched^FS^XZ", { printer: queue })).jobs[0];
      const end = Date.now() + 15000;
      while (!jobs.some((j) => j.id === id && (j.state === "completed" || j.state === "printed")) && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 100));
      }
      stop();
      const seenAtStop = jobs.length;
      await client.print("^XA^FDnot watched^FS^XZ", { printer: queue });
      await new Promise((r) => setTimeout(r, 1500));
      return { printer: statuses[0].printer, states: jobs.filter((j) => j.id === id).map((j) => j.state),
               after: jobs.length - seenAtStop };
    }, { queue });
    assert.equal(r.printer, queue);
    assert.ok(r.states.some((s) => s === "completed" || s === "printed"), JSON.stringify(r.states));
    assert.equal(r.after, 0, "events arrived after stop()");
  });
});
