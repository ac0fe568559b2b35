// /events read by chromium's EventSource from a shop's page on another origin, as a page that
// shows live state would: the status at once, and a queue stopped and started again as events.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import http from "node:http";
import { Service, launchBrowser, printing } from "./harness.mjs";

describe("/events in a browser", { concurrency: false }, () => {
  let service, shop, shopUrl, browser;
  const watched = `tw_events_page_${process.pid}`;

  before(async () => {
    service = await Service.start("events");
    shop = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>A web shop</title></head><body></body></html>");
    });
    await new Promise((resolve) => shop.listen(0, "localhost", resolve));
    shopUrl = `http://localhost:${shop.address().port}/shop`;
    browser = await launchBrowser();
    await browser.page.goto(shopUrl);
  });

  after(async () => {
    await browser?.context.close();
    shop?.close();
    await service?.stop();
    if (printing) {
      try {
        execFileSync("lpadmin", ["-x", watched], { stdio: "ignore" });
      } catch {}
    }
  });

  // Opens an EventSource in the page that keeps every event in window.events.
  const subscribe = () => browser.page.evaluate((base) => {
    window.events = [];
    window.source = new EventSource(`${base}/events`);
    for (const type of ["status", "job"]) {
      window.source.addEventListener(type, (e) => window.events.push({ type, data: JSON.parse(e.data) }));
    }
  }, service.url);
  const waitForStatus = (timeout) =>
    browser.page.waitForFunction(() => window.events.some((e) => e.type === "status"), null, { timeout });

  it("hands another site's page the status at once", async () => {
    await subscribe();
    await waitForStatus(10000);
    const [first, status] = await browser.page.evaluate(async (base) =>
      [window.events[0], await (await fetch(`${base}/status`)).json()], service.url);
    assert.equal(first.type, "status");
    assert.equal(first.data.printer, status.printer);
    assert.deepEqual(first.data.printers.map((p) => p.name), status.printers.map((p) => p.name));
    await browser.page.evaluate(() => window.source.close());
  });

  it("shows a queue stopped and started again", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    execFileSync("lpadmin", ["-p", watched, "-E", "-v", "socket://127.0.0.1:9"], { stdio: "ignore" });
    await subscribe();
    // Resolves once an event from the `from`-th on shows the queue stopped (or not).
    const showsStopped = (stopped, from, timeout) => browser.page.waitForFunction(
      ([name, stopped, from]) => window.events.slice(from).some((e) => e.type === "status" &&
        e.data.printers.some((p) => p.name === name && (p.state === "stopped") === stopped)),
      [watched, stopped, from], { timeout });
    const count = () => browser.page.evaluate(() => window.events.length);
    await showsStopped(false, 0, 10000);
    let from = await count();
    execFileSync("cupsdisable", [watched], { stdio: "ignore" });
    await showsStopped(true, from, 3000);
    from = await count();
    execFileSync("cupsenable", [watched], { stdio: "ignore" });
    await showsStopped(false, from, 3000);
    await browser.page.evaluate(() => window.source.close());
  });
});
