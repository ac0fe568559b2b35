// A new station's first run in the browser, at a phone's width and a desktop's: the home page
// says the configured printer is missing, lists the printers the test spooler finds, adds the
// network label printer with one click and prints a ZPL test label that arrives at the capture
// listener. Also the layout rules the first run depends on: a 60-character printer name at 390 px,
// finger-sized targets on a phone, content centred at 1280 px. Screenshots land in TW_ARTIFACTS.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Service, captured, captureNames, launchBrowser, printing, queue, shot, sourceDir } from "./harness.mjs";

const added = "Zebra_Technologies_ZTC_ZT411_203dpi_ZPL";
const removeAdded = () => {
  try {
    execFileSync("lpadmin", ["-x", added], { stdio: "ignore" });
  } catch {
    // not there
  }
};
const zplLabel = Buffer.from(fs.readFileSync(path.join(sourceDir, "embed/sample-label-zpl2.txt"), "utf8").trim(),
                             "base64");

const widths = [
  { name: "390", viewport: { width: 390, height: 844 }, touch: true },
  { name: "1280", viewport: { width: 1280, height: 800 }, touch: false },
];

const pageWidth = (page) => page.evaluate(() => document.documentElement.scrollWidth);

describe("first run", { skip: !printing && "needs the test services (CUPS_SERVER and the capture queue)" }, () => {
  after(removeAdded);

  for (const width of widths) {
    it(`at ${width.name} px: missing printer, found printers, Add, test label printed`, async () => {
      removeAdded();
      const service = await Service.start(`first-run-${width.name}`, { printer: "tw_not_set_up" });
      const { context, page } = await launchBrowser(width.viewport, { hasTouch: width.touch });
      try {
        await page.goto(`${service.url}/`);
        await page.locator("#first-run").waitFor();
        assert.match(await page.locator("#first-run").innerText(), /no printer named tw_not_set_up/i);
        const network = page.locator(".found-printer", { hasText: "Zebra ZT411 (network)" });
        await network.locator("button.add-printer").waitFor();
        // Label printers first; the office printer is listed after them.
        const names = await page.locator(".found-printer .printer-name").allInnerTexts();
        assert.deepEqual(names.slice(0, 2).sort(), ["Zebra ZD421 (USB)", "Zebra ZT411 (network)"]);
        assert.equal(names[2], "Office laser printer");
        assert.ok((await pageWidth(page)) <= width.viewport.width);
        await shot(page, `first-run-${width.name}-found`);

        await network.locator("button.add-printer").click();
        await page.locator("#first-label").waitFor({ state: "visible" });
        assert.equal(await page.locator("#new-printer").innerText(), added);
        assert.equal(await page.locator("input[name=test-language][value=zpl]").isChecked(), true);
        assert.equal(service.config().printer, added);

        const before = captureNames();
        await page.locator("#print-first-label").click();
        await page.locator("#first-label-reply .alert-success").waitFor();
        await captured(before, zplLabel);
        await shot(page, `first-run-${width.name}-printed`);

        // From now on the home page is the ordinary one, and its test label speaks ZPL.
        await page.goto(`${service.url}/`);
        assert.equal(await page.locator("#first-run").count(), 0);
        assert.equal(await page.locator("#printer-state").getAttribute("data-language"), "zpl");
      } finally {
        await context.close();
        await service.stop();
        removeAdded();
      }
    });
  }

  it("a 60-character printer name at 390 px never widens the page, and phone targets are 44 px high", async () => {
    const long = "Zebra_ZT411_packing_station_north_wing_dock_door_4_left_0001";
    assert.equal(long.length, 60);
    const service = await Service.start("first-run-long-name", { printer: long });
    const { context, page } = await launchBrowser({ width: 390, height: 844 }, { hasTouch: true });
    try {
      await page.goto(`${service.url}/`);
      await page.locator(".found-printer button.add-printer").first().waitFor();
      assert.ok((await pageWidth(page)) <= 390, `page is ${await pageWidth(page)} px wide`);
      const menu = await page.locator("#menu").boundingBox();
      assert.ok(menu.x + menu.width <= 390, "the Menu button stays on the screen");
      await shot(page, "first-run-390-long-name");

      const heights = await page.evaluate(() => {
        const out = {};
        // No "Make default" here: the spooler knows no such printer (the layout suite measures it).
        for (const sel of ["#find-printers", ".add-printer", ".version a", ".first-run .radio-inline"]) {
          const el = document.querySelector(sel);
          if (!el) continue;
          const hidden = el.closest("[hidden]");
          if (hidden) hidden.hidden = false;
          out[sel] = el.getBoundingClientRect().height;
        }
        return out;
      });
      for (const [sel, h] of Object.entries(heights)) assert.ok(h >= 44, `${sel} is ${h} px high`);
      assert.equal(Object.keys(heights).length, 4, JSON.stringify(heights));
      assert.equal(await page.locator("#make-default").count(), 0, "Make default offered for a printer that does not exist");

      // Measured once the About box has finished opening: while it fades in, its links are still
      // being laid out.
      const shown = page.evaluate(() => new Promise((resolve) => window.jQuery("#myModal").one("shown.bs.modal", resolve)));
      await page.locator(".about-link").click();
      await shown;
      const close = page.locator("#myModal .modal-header .close");
      await close.waitFor({ state: "visible" });
      const box = await close.boundingBox();
      // Boxes come back in fractions of a pixel (43.999999 for a 44 px box): whole pixels count.
      const px = (v) => Math.round(v * 100) / 100;
      assert.ok(px(box.height) >= 44 && px(box.width) >= 44, `About close button is ${box.width}x${box.height}`);
      const footer = page.locator("#myModal .about-links a").first();
      assert.ok(px((await footer.boundingBox()).height) >= 44);
    } finally {
      await context.close();
      await service.stop();
    }
  });

  it("at 1280 px the home page's content is centred and the version line ends the page", async () => {
    const service = await Service.start("first-run-centred", { printer: queue });
    const { context, page } = await launchBrowser({ width: 1280, height: 800 });
    try {
      await page.goto(`${service.url}/`);
      const column = await page.locator(".row > .col-md-offset-2").boundingBox();
      const middle = column.x + column.width / 2;
      const viewport = await page.evaluate(() => document.documentElement.clientWidth);
      assert.ok(Math.abs(middle - viewport / 2) <= 2, `column centre ${middle} of ${viewport}`);
      const version = await page.locator("body > .version").boundingBox();
      const end = await page.evaluate(() => Math.max(document.documentElement.scrollHeight, window.innerHeight));
      assert.ok(end - (version.y + version.height) <= 12, `version line ends at ${version.y + version.height} of ${end}`);
      await shot(page, "home-1280-centred");
    } finally {
      await context.close();
      await service.stop();
    }
  });
});
