// What the pages say came of a print, where the easy answer would be wrong: a login that ended
// (the guard's redirect to its login page is not a success), an empty label box, a printer that
// took the label but is out of labels (the virtual label printer behind a private queue), and
// the Test page's picture of the label as it is typed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Service, launchBrowser, printing, shot, virtualPrinter } from "./harness.mjs";

const LOGIN_AGAIN = /^Please log in again/;

describe("what the pages say came of a print", { concurrency: false }, () => {
  let service, browser;

  before(async () => {
    service = await Service.start("outcomes");
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.context.close();
    await service?.stop();
  });

  it("asks to log in again, and never says sent, when the login ended before a print", async () => {
    const guarded = await Service.start("outcomes-login", { username: "packer", password: "pack" });
    const { page, context } = browser;
    const cases = [
      { what: "menu's Print Test Label", path: "/", reply: "#messages",
        act: async () => { await page.click("#menu"); await page.click("#printTestLabel"); } },
      { what: "menu's Print Printer Configuration Label", path: "/", reply: "#messages",
        act: async () => { await page.click("#menu"); await page.click("#printConfigLabel"); } },
      { what: "Test page's label", path: "/test", reply: "#label-reply",
        act: async () => { await page.fill("textarea#label", "XlhBXlha"); await page.click("#print-label"); } },
      { what: "Test page's packing slip", path: "/test", reply: "#packlist-reply",
        act: () => page.click("#print-packlist") },
    ];
    try {
      for (const c of cases) {
        await context.clearCookies();
        await page.goto(`${guarded.url}/login`);
        await page.fill("#username", "packer");
        await page.fill("#password", "pack");
        await Promise.all([page.waitForURL(`${guarded.url}/`), page.click("button:has-text('Login')")]);
        await page.goto(`${guarded.url}${c.path}`);
        // The login ends (the service restarted, the cookie expired) while the page is open.
        await context.clearCookies();
        await c.act();
        const reply = page.locator(`${c.reply} .alert-danger`);
        await reply.waitFor();
        assert.match((await reply.textContent()).trim(), LOGIN_AGAIN, c.what);
        assert.doesNotMatch(await page.locator(c.reply).textContent(), /Sent|undefined/, c.what);
      }
      await shot(page, "outcomes-login-ended");
    } finally {
      await guarded.stop();
    }
  });

  it("shows the service's Nothing to print for an empty label box, not Sent", async () => {
    const { page } = browser;
    await page.goto(`${service.url}/test`);
    await page.fill("textarea#label", "");
    await page.click("#print-label");
    const problem = page.locator("#label-reply .alert-danger");
    await problem.waitFor();
    assert.match(await problem.textContent(), /^Nothing to print/);
    assert.equal(await page.locator("#label-reply .alert-success").count(), 0);
  });

  it("says a label went to a printer that is out of labels, in words, from the menu and the Test page", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const queueName = `tw_out_${process.pid}`;
    const printer = await virtualPrinter(queueName);
    if (!printer) return t.skip("the virtual printer is not built");
    const s = await Service.start("outcomes-media-out", { printer: queueName });
    try {
      assert.equal(await printer.command("set media-out"), "ok");
      const { page } = browser;
      const expected = `Sent to ${queueName}, but it is out of labels: it prints when labels are loaded`;
      await page.goto(`${s.url}/test`);
      await page.check("#encoding-plain");
      await page.fill("textarea#label", "^XA^FO50,50^A0N,40,40^FDout of labels^FS^XZ");
      await page.click("#print-label");
      const warning = page.locator("#label-reply .alert-warning");
      await warning.waitFor({ timeout: 15000 });
      assert.ok((await warning.textContent()).startsWith(expected), await warning.textContent());
      await shot(page, "outcomes-media-out-test-page");
      // The home page knows the printer speaks ZPL now, so the menu sends its ZPL test label.
      await page.goto(`${s.url}/`);
      await page.click("#menu");
      await page.click("#printTestLabel");
      const menuWarning = page.locator("#messages .alert-warning");
      await menuWarning.waitFor({ timeout: 15000 });
      assert.equal((await menuWarning.textContent()).trim(), expected);
      assert.doesNotMatch(await page.locator("#messages").textContent(), /Sent label to printer/);
    } finally {
      await s.stop();
      await printer.stop();
    }
  });

  it("draws the label on the Test page as it is typed, with the service's warnings", async () => {
    const { page } = browser;
    await page.goto(`${service.url}/test`);
    await page.check("#encoding-plain");
    const asked = [];
    page.on("request", (r) => { if (r.url().endsWith("/preview")) asked.push(Date.now()); });
    // Typed key by key: the picture is asked for once the typing pauses, not for every key.
    await page.locator("textarea#label").pressSequentially("^XA^FO40,40^GB300,120,8^FS^FO60,200^A0N,50,50^FDTarnwell^FS^XZ",
                                                            { delay: 5 });
    const picture = page.locator("#label-preview[data-state='shown'] img");
    await picture.waitFor();
    assert.ok(asked.length >= 1 && asked.length <= 3, `${asked.length} previews for one burst of typing`);
    const size = await picture.evaluate((img) => ({ w: img.naturalWidth, h: img.naturalHeight, src: img.src.slice(0, 22) }));
    assert.equal(size.src, "data:image/png;base64,");
    assert.ok(size.w > 100 && size.h > 100, JSON.stringify(size));
    // Beside the text on a desktop, not below it.
    const box = await page.locator("textarea#label").boundingBox();
    const shown = await page.locator("#label-preview").boundingBox();
    assert.ok(shown.x > box.x + box.width - 1 && Math.abs(shown.y - box.y) < 200, JSON.stringify({ box, shown }));
    await shot(page, "outcomes-test-page-preview");

    // A label the service draws with a warning shows the warning under its picture.
    const warned = await fetch(`${service.url}/preview`, {
      method: "POST", headers: { Accept: "application/json" },
      body: new URLSearchParams({ label: Buffer.from("^XA^FO10,10^ZZunknown^FS^XZ").toString("base64") }) });
    const warnings = (await warned.json()).labels?.[0]?.warnings ?? [];
    if (warnings.length) {
      await page.fill("textarea#label", "^XA^FO10,10^ZZunknown^FS^XZ");
      const shownWarning = page.locator("#label-preview .preview-warning").first();
      await shownWarning.waitFor();
      assert.equal((await shownWarning.textContent()).trim(), warnings[0]);
    }
    // Emptied, the box says so instead of keeping an old picture.
    await page.fill("textarea#label", "");
    await page.locator("#label-preview[data-state='empty']").waitFor();
  });
});
