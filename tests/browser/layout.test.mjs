// Every page at a phone's width and at a desktop's: nothing a person has to read or use lies
// under the fixed top bar or another box, the page does not scroll sideways, and the menu works
// by touch. Screenshots of every page at both widths land in TW_ARTIFACTS.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Service, launchBrowser, shot } from "./harness.mjs";

const widths = [
  { name: "390", viewport: { width: 390, height: 844 }, touch: true },
  { name: "1280", viewport: { width: 1280, height: 800 }, touch: false },
];

// What must stay readable and usable on each page.
const pages = [
  { name: "home", path: "/", headings: ["h2", "p.lead"], guarded: false },
  { name: "test", path: "/test", headings: ["legend"], guarded: false },
  { name: "config", path: "/config", headings: ["legend"], guarded: false },
  { name: "login", path: "/login", headings: ["legend"], guarded: true },
  { name: "client-demo", path: "/static/tarnwell-demo.html", headings: ["h1"], guarded: false },
];

const controls = "input:not([type=hidden]), textarea, select, button, a.btn, .alert";

// Elements in the first screen whose top is hidden under the fixed top bar.
function underTopBar(page, selectors) {
  return page.evaluate((selectors) => {
    window.scrollTo(0, 0);
    const bar = document.querySelector("nav.navbar-fixed-top");
    const barBottom = bar ? bar.getBoundingClientRect().bottom : 0;
    const hidden = [];
    for (const el of document.querySelectorAll(selectors.join(","))) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (box.top < barBottom) hidden.push(`${el.tagName.toLowerCase()}#${el.id} top ${box.top} < bar ${barBottom}`);
    }
    return hidden;
  }, selectors);
}

// Controls that another element covers when they are scrolled to the middle of the screen, or
// that stick out past the screen's sides.
function obstructed(page, selector) {
  return page.evaluate((selector) => {
    const found = [];
    const within = document.querySelector(".modal.in") ?? document;
    for (const el of within.querySelectorAll(selector)) {
      const first = el.getBoundingClientRect();
      if (first.width === 0 || first.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
      el.scrollIntoView({ block: "center", inline: "nearest" });
      const box = el.getBoundingClientRect();
      if (box.left < -1 || box.right > window.innerWidth + 1) {
        found.push(`${el.tagName.toLowerCase()}#${el.id} spans ${box.left}..${box.right} of ${window.innerWidth}`);
        continue;
      }
      const inset = Math.min(4, box.width / 4, box.height / 4);
      const points = [[box.left + box.width / 2, box.top + box.height / 2], [box.left + inset, box.top + inset],
                      [box.right - inset, box.top + inset], [box.left + inset, box.bottom - inset],
                      [box.right - inset, box.bottom - inset]];
      for (const [x, y] of points) {
        if (y < 0 || y > window.innerHeight) continue;
        const hit = document.elementFromPoint(x, y);
        if (hit && !el.contains(hit) && !hit.contains(el)) {
          found.push(`${el.tagName.toLowerCase()}#${el.id || el.className} covered by ${hit.tagName.toLowerCase()}.${hit.className}`);
          break;
        }
      }
    }
    window.scrollTo(0, 0);
    return found;
  }, selector);
}

const sideways = (page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

for (const width of widths) {
  describe(`pages at ${width.name} px`, { concurrency: false }, () => {
    let service, guarded, browser;

    before(async () => {
      service = await Service.start(`layout-${width.name}`);
      guarded = await Service.start(`layout-login-${width.name}`, { username: "packer", password: "secret" });
      browser = await launchBrowser(width.viewport, { hasTouch: width.touch });
    });

    after(async () => {
      await browser?.context.close();
      await service?.stop();
      await guarded?.stop();
    });

    for (const p of pages) {
      it(`${p.name}: title and fields clear of the top bar and of each other`, async () => {
        const { page } = browser;
        await page.goto(`${(p.guarded ? guarded : service).url}${p.path}`);
        await page.evaluate(() => document.fonts.ready);
        await shot(page, `layout-${width.name}-${p.name}`);
        assert.deepEqual(await underTopBar(page, p.headings), [], "hidden under the top bar");
        assert.deepEqual(await obstructed(page, controls), []);
        assert.ok(await sideways(page) <= 0, "the page scrolls sideways");
      });
    }

    it("menu: one row of top bar, every entry reachable and finger-sized", async () => {
      const { page } = browser;
      await page.goto(`${service.url}/`);
      const bar = await page.locator("nav.navbar-fixed-top").boundingBox();
      assert.ok(bar.height <= 60, `top bar is ${bar.height} px tall`);
      await (width.touch ? page.locator("#menu").tap() : page.locator("#menu").click());
      await page.locator("#printTestLabel").waitFor({ state: "visible" });
      await shot(page, `layout-${width.name}-menu`);
      const entries = page.locator(".dropdown-menu > li:not(.divider):not(.disabled) > a");
      assert.ok((await entries.count()) >= 5);
      for (const entry of await entries.all()) {
        const box = await entry.boundingBox();
        assert.ok(box.height >= (width.touch ? 40 : 20), `${await entry.textContent()} is ${box.height} px tall`);
      }
      assert.deepEqual(await obstructed(page, ".dropdown-menu > li > a"), []);
      await page.keyboard.press("Escape");
    });

    it("About box: the address and the example fit the screen", async () => {
      const { page } = browser;
      await page.goto(`${service.url}/`);
      await page.click(".about-link");
      const about = page.locator("#myModal");
      await about.waitFor({ state: "visible" });
      await page.waitForTimeout(400);  // the dialog fades in
      await shot(page, `layout-${width.name}-about`);
      const box = await about.locator(".modal-content").boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width.viewport.width, "the About box sticks out");
      const example = await about.locator("pre.about-example").evaluate((e) => e.scrollWidth - e.clientWidth);
      assert.ok(example <= 0, "the example scrolls sideways");
      await about.locator("button.close").click();
      await about.waitFor({ state: "hidden" });
    });

    it("shutdown confirmation: its buttons are on screen and usable", async () => {
      const { page } = browser;
      await page.goto(`${service.url}/`);
      await page.click("#menu");
      await page.click("#shutdownLink");
      const dialog = page.locator("#shutdownModal");
      await dialog.waitFor({ state: "visible" });
      await page.waitForTimeout(400);
      await shot(page, `layout-${width.name}-shutdown`);
      assert.deepEqual(await obstructed(page, "#shutdownModal .btn"), []);
      await dialog.locator("button:has-text('Cancel')").click();
      await dialog.waitFor({ state: "hidden" });
    });

    it("notices: the print reply and a flash notice show below the top bar", async () => {
      const { page } = browser;
      await page.goto(`${service.url}/`);
      await page.click("#menu");
      await page.click("#printTestLabel");
      await page.locator("#messages").filter({ hasText: /Sent label to printer|Printing failed/ }).waitFor();
      await shot(page, `layout-${width.name}-test-label-reply`);
      assert.deepEqual(await underTopBar(page, ["#messages", "h2"]), []);
      // A flash notice from choosing a printer sits at the top of the page.
      await page.goto(`${service.url}/printer/${encodeURIComponent(service.config().printer)}`);
      await page.locator(".alert-success").waitFor();
      await shot(page, `layout-${width.name}-notice`);
      assert.deepEqual(await underTopBar(page, [".alert-success", "h2"]), []);
      assert.deepEqual(await obstructed(page, ".alert-success"), []);
    });
  });
}
