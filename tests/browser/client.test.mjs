// tarnwell.js from a shop's page on another origin, in chromium: list printers, print a ZPL label
// and a PNG, follow both jobs to "completed" on the capture queue, print a packing slip, and see
// a "Printing failed" rejection for a printer that does not exist. The page is served by a small
// HTTP server of the test's own on another port, as a web shop's page would be.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { Service, captureMatching, captureNames, captured, launchBrowser, printing, queue, shot } from "./harness.mjs";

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

  it("rejects with the HTTP status and the service's message", async () => {
    // A printer that does not exist, and a service that is not there at all.
    const table = [
      { what: "unknown printer", base: service.url, printer: "no-such-printer-here", status: 502,
        message: /^Printing failed: .*no-such-printer-here/ },
      { what: "no service", base: "http://127.0.0.1:9", printer: undefined, status: 0, message: /could not be reached/ },
    ];
    for (const c of table) {
      const error = await inShop(async ({ base, printer }) => {
        try {
          await Tarnwell.connect({ baseUrl: base }).print("^XA^XZ", { printer });
          return null;
        } catch (e) {
          return { name: e.name, status: e.status, message: e.message, isError: e instanceof Error,
                   isTarnwell: e instanceof Tarnwell.TarnwellError };
        }
      }, c);
      assert.ok(error, `${c.what}: the promise resolved`);
      assert.equal(error.status, c.status, c.what);
      assert.match(error.message, c.message, c.what);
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
