// The jobs page as the packer uses it on a phone (390 px, touch) and on a desktop (1280 px):
// the recent jobs with their state in words and a picture, a job printed elsewhere appearing
// without a reload, Print again (its bytes arrive at the capture queue a second time) and
// Cancel on a job held in a stopped queue of the test's own.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Service, captureNames, captured, launchBrowser, printing, queue, shot, until } from "./harness.mjs";

const cups = (program, ...args) => execFileSync(program, args, { env: process.env, stdio: "pipe" });

async function printLabel(service, zpl, printer) {
  const body = new URLSearchParams({ label: Buffer.from(zpl).toString("base64") });
  if (printer) body.set("printer", printer);
  const reply = await fetch(`${service.url}/`, { method: "POST", body });
  assert.equal(reply.status, 200, await reply.text());
  return reply.headers.get("Tarnwell-Job");
}

const widths = [
  { name: "phone", viewport: { width: 390, height: 844 }, touch: true },
  { name: "desktop", viewport: { width: 1280, height: 800 }, touch: false },
];

describe("jobs page", { concurrency: false }, () => {
  let service;
  const stoppedQueue = `tw_stop_${process.pid}`;

  before(async () => {
    if (!printing) return;
    cups("lpadmin", "-p", stoppedQueue, "-E", "-v", "socket://127.0.0.1:9");
    cups("cupsdisable", "-r", "held for the jobs page test", stoppedQueue);
    service = await Service.start("jobs-page");
  });

  after(async () => {
    await service?.stop();
    if (printing) cups("lpadmin", "-x", stoppedQueue);
  });

  for (const w of widths) {
    it(`lists, reprints and cancels at ${w.viewport.width} px`, async (t) => {
      if (!printing) return t.skip("no CUPS queues in the environment");
      const { context, page } = await launchBrowser(w.viewport, { hasTouch: w.touch });
      try {
        const zpl = `^XA^FO40,40^A0N,40,40^FDjobs page ${w.name} ${Date.now()}^FS^XZ`;
        const first = await printLabel(service, zpl);
        await page.goto(`${service.url}/recent-jobs`);
        const firstItem = page.locator(`.job[data-id="${first}"]`);
        await firstItem.waitFor();
        await until("the first job to be sent", async () => /Sent to the printer|Printed/.test(await firstItem.textContent()));
        assert.match(await firstItem.textContent(), new RegExp(queue));
        assert.ok(await firstItem.locator("img.job-picture").evaluate((img) => img.decode().then(() => img.naturalWidth > 0)),
                  "no picture of the label");

        // Printed elsewhere while the page is open: it appears on top without a reload.
        let reloaded = false;
        page.once("load", () => { reloaded = true; });
        const held = await printLabel(service, "^XA^FDheld^FS^XZ", stoppedQueue);
        const heldItem = page.locator(`.job[data-id="${held}"]`);
        await heldItem.waitFor({ timeout: 5000 });
        assert.equal(await page.locator(".job").first().getAttribute("data-id"), held);
        assert.equal(reloaded, false, "the page reloaded");

        // Every button is a finger's size, and nothing runs off the side.
        const sizes = await page.locator(".job .btn").evaluateAll((buttons) =>
          buttons.map((b) => ({ text: b.textContent, h: b.getBoundingClientRect().height, w: b.getBoundingClientRect().width })));
        assert.ok(sizes.length >= 2);
        for (const s of sizes) assert.ok(s.h >= 44 && s.w >= 44, JSON.stringify(s));
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
                  "the page scrolls sideways");
        await shot(page, `jobs-page-${w.viewport.width}`);

        // Print again: a new job on top, the same bytes at the printer once more.
        const before = captureNames();
        await firstItem.locator("button.job-reprint").click();
        const again = page.locator(".job-reply .alert-success", { hasText: "Printing again as job" });
        await again.waitFor();
        const againId = (await again.textContent()).match(/job (\S+) on/)[1];
        assert.notEqual(againId, first);
        assert.equal(await page.locator(".job").first().getAttribute("data-id"), againId);
        await captured(before, Buffer.from(zpl));

        // Cancel the job held in the stopped queue: it says so, and offers no Cancel any more.
        await heldItem.locator("button.job-cancel").click();
        await page.locator(`.job[data-id="${held}"][data-state="canceled"]`).waitFor();
        assert.match(await page.locator(`.job[data-id="${held}"] .job-state`).textContent(), /^Canceled/);
        assert.equal(await page.locator(`.job[data-id="${held}"] button.job-cancel`).count(), 0);
        await shot(page, `jobs-page-${w.viewport.width}-after`);
      } finally {
        await context.close();
      }
    });
  }

  it("is in the menu as Jobs", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const { context, page } = await launchBrowser();
    try {
      await page.goto(`${service.url}/`);
      await page.click("#menu");
      await Promise.all([page.waitForURL(`${service.url}/recent-jobs`), page.click("#jobsLink")]);
      assert.equal((await page.locator("#jobsLink").textContent()).trim(), "Jobs");
    } finally {
      await context.close();
    }
  });
});
