// The home page following the printer without a reload: a queue stopped and started with
// cupsdisable / cupsenable on the private cupsd, a queue that refuses jobs, a printer name in
// another letter case than the spooler's, "Make default" offered only where it changes
// something, and the label printer's own trouble (the virtual label printer behind a queue).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Service, launchBrowser, printing, queue, secondQueue, shot, virtualPrinter } from "./harness.mjs";

const rejectingQueue = process.env.TW_CUPS_REJECTING_QUEUE;
// The printer's trouble and the words the home page gives it, as /status words them.
const troubles = [
  { condition: "media-out", words: "Out of labels: load labels and the label prints" },
  { condition: "head-open", words: "Print head open: close it and the label prints" },
  { condition: "ribbon-out", words: "Out of ribbon: put in a new ribbon and the label prints" },
  { condition: "paused", words: "Paused: press the printer's pause button and the label prints" },
  { condition: "silent", words: "Not answering: switched off, unplugged, out of labels or head open" },
];
// What is left of a time limit that ends at `by`, for a wait that shares it with the one before.
const left = (by) => Math.max(1, by - Date.now());
const cups = (program, ...args) => execFileSync(program, args, { env: process.env, stdio: "pipe" });

describe("home page, live", { concurrency: false }, () => {
  let browser;
  // A queue of this test's own, so that stopping it disturbs no other suite; it prints nowhere.
  const ownQueue = `tw_live_${process.pid}`;

  before(async () => {
    if (printing) cups("lpadmin", "-p", ownQueue, "-E", "-v", "socket://127.0.0.1:9");
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.context.close();
    if (printing) cups("lpadmin", "-x", ownQueue);
  });

  it("shows a queue stopped and started again within 3 seconds, without a reload", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const service = await Service.start("home-live", { printer: ownQueue });
    try {
      const { page } = browser;
      await page.goto(`${service.url}/`);
      const state = page.locator("#printer-state");
      await page.locator("#printer-state[data-state='idle']").waitFor();
      let reloaded = false;
      page.once("load", () => { reloaded = true; });
      cups("cupsdisable", "-r", "labels jammed", ownQueue);
      await page.locator("#printer-state[data-state='stopped']").waitFor({ timeout: 3000 });
      assert.match(await state.textContent(), /Printer state: stopped/);
      const warning = page.locator("#printer-warning");
      await warning.waitFor({ state: "visible", timeout: 3000 });
      assert.match(await warning.textContent(), new RegExp(`${ownQueue} is stopped`));
      await shot(page, "home-live-stopped");
      cups("cupsenable", ownQueue);
      await page.locator("#printer-state[data-state='idle']").waitFor({ timeout: 3000 });
      await warning.waitFor({ state: "hidden", timeout: 3000 });
      assert.equal(reloaded, false, "the page reloaded");
    } finally {
      await service.stop();
    }
  });

  it("never shows a queue that refuses jobs as ready", async (t) => {
    if (!printing || !rejectingQueue) return t.skip("no rejecting CUPS queue in the environment");
    const service = await Service.start("home-rejecting", { printer: rejectingQueue });
    try {
      const { page } = browser;
      await page.goto(`${service.url}/`);
      const state = page.locator("#printer-state[data-state]:not([data-state='unknown'])");
      await state.waitFor();
      assert.equal(await state.getAttribute("data-state"), "rejecting");
      assert.doesNotMatch(await state.textContent(), /state: ready/);
      assert.match(await state.textContent(), /not accepting jobs/);
      // The green dot belongs to a ready printer only.
      const dot = await state.evaluate((e) => getComputedStyle(e, "::before").content);
      assert.ok(dot === "none" || dot === "normal", `dot: ${dot}`);
      assert.match(await page.locator("#printer-warning").textContent(), /not accepting jobs/);
      await shot(page, "home-rejecting-queue");
    } finally {
      await service.stop();
    }
  });

  it("takes a printer name in another letter case for the spooler's own", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const shouted = queue.toUpperCase();
    assert.notEqual(shouted, queue);
    const service = await Service.start("home-letter-case", { printer: shouted });
    try {
      const { page } = browser;
      await page.goto(`${service.url}/`);
      await page.locator("#printer-state[data-state='idle'], #printer-state[data-state='printing']").waitFor();
      assert.equal(await page.locator("#printer-warning").isVisible(), false);
      await page.click("#menu");
      const marked = page.locator("a.printer-choice:has(.glyphicon-chevron-right)");
      assert.equal(await marked.count(), 1);
      assert.equal((await marked.textContent()).trim(), queue);
      // config.json names it already, in whatever case: nothing to make the default.
      assert.equal(await page.locator("#make-default").count(), 0);
    } finally {
      await service.stop();
    }
  });

  it("says a menu choice lasts until a restart and offers Make default only when it changes something", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const service = await Service.start("home-choice", { printer: queue });
    try {
      const { page } = browser;
      const cases = [
        { to: secondQueue, notice: `Printing to ${secondQueue} until the service restarts.  Make it the default`,
          offered: true },
        { to: queue.toUpperCase(), notice: `Printing to ${queue.toUpperCase()}, the default printer.`, offered: false },
        { to: "no-such-printer", notice: "Printing to no-such-printer until the service restarts, but the spooler " +
            "knows no printer of that name.", offered: false },
      ];
      for (const c of cases) {
        await page.goto(`${service.url}/printer/${encodeURIComponent(c.to)}`);
        await page.waitForURL(`${service.url}/`);
        const notice = page.locator(".alert-success");
        assert.equal((await notice.textContent()).trim(), c.notice, c.to);
        assert.equal(await page.locator("#make-default").count(), c.offered ? 1 : 0, c.to);
      }
      await page.setViewportSize({ width: 390, height: 844 });
      await page.goto(`${service.url}/printer/${encodeURIComponent(secondQueue)}`);
      const offer = await page.locator(".alert-success a.alert-link").boundingBox();
      assert.ok(offer.height >= 44, `the offer is ${offer.height} px high at 390 px`);
      await page.click(".alert-success a.alert-link");
      assert.ok(await page.locator("#make-default").isVisible());
      await shot(page, "home-choice-notice-390");
      await page.setViewportSize({ width: 1280, height: 800 });
    } finally {
      await service.stop();
    }
  });

  it("shows the label printer's own trouble and its end within 5 seconds, without a reload", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const queueName = `tw_trouble_${process.pid}`;
    const printer = await virtualPrinter(queueName);
    if (!printer) return t.skip("the virtual printer is not built");
    const service = await Service.start("home-trouble", { printer: queueName, username: "packer", password: "pack" });
    try {
      const { page, context } = browser;
      await context.clearCookies();
      await page.goto(`${service.url}/login`);
      await page.fill("#username", "packer");
      await page.fill("#password", "pack");
      await Promise.all([page.waitForURL(`${service.url}/`), page.click("button:has-text('Login')")]);
      // A raw queue says nothing of its language: the first ZPL label tells the service that
      // this printer may be asked for its status.
      await page.goto(`${service.url}/test`);
      await page.check("#encoding-plain");
      await page.fill("textarea#label", "^XA^FO50,50^A0N,40,40^FDstatus^FS^XZ");
      await page.click("#print-label");
      await page.locator("#label-reply .alert-success").waitFor({ timeout: 15000 });
      await page.goto(`${service.url}/`);
      const state = page.locator("#printer-state");
      const warning = page.locator("#printer-warning");
      await page.locator("#printer-state[data-state='idle']").waitFor({ timeout: 15000 });
      let reloaded = false;
      page.once("load", () => { reloaded = true; });
      for (const { condition, words } of troubles) {
        assert.equal(await printer.command(`set ${condition}`), "ok", condition);
        let by = Date.now() + 5000;
        await page.locator("#printer-state[data-state='problem']").waitFor({ timeout: left(by) });
        await warning.waitFor({ state: "visible", timeout: left(by) });
        const status = await page.evaluate(async () =>
          (await fetch("/status", { headers: { Accept: "application/json" } })).json());
        const listed = status.printers.find((p) => p.name === queueName);
        assert.equal(listed?.device?.message, words, condition);
        const shown = await warning.textContent();
        assert.ok(shown.includes(`The printer itself reports a problem: ${words}`), `${condition}: ${shown}`);
        if (condition === "media-out") await shot(page, "home-trouble-media-out");
        assert.equal(await printer.command(`clear ${condition}`), "ok", condition);
        by = Date.now() + 5000;
        await page.locator("#printer-state[data-state='idle']").waitFor({ timeout: left(by) });
        await warning.waitFor({ state: "hidden", timeout: left(by) });
        assert.doesNotMatch(await state.textContent(), /problem|Not answering|Out of|Paused|head/i, condition);
      }
      assert.equal(reloaded, false, "the page reloaded");
    } finally {
      await service.stop();
      await printer.stop();
    }
  });
});
