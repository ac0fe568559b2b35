// The web pages as a person at the packing station uses them, in Debian's chromium driven by
// playwright-core, against the real service binary running from a temporary folder.
//
// Environment: TW_BINARY (the service executable), TW_SOURCE_DIR, TW_ARTIFACTS (screenshots and
// service output go there), and from scripts/services/cups.sh CUPS_SERVER, TW_CUPS_QUEUE,
// TW_CUPS_SECOND_QUEUE and TW_CUPS_CAPTURE_DIR (without them the printing steps are skipped).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { Service, binary, captureNames, captured, printing, queue, secondQueue, shot, sourceDir, until }
  from "./harness.mjs";

const chromiumPath = process.env.TW_CHROMIUM ?? "/usr/bin/chromium";

describe("web pages in chromium", { concurrency: false }, () => {
  let service, context, page;
  const trackingRequests = [];

  before(async () => {
    assert.ok(binary && fs.existsSync(binary), "TW_BINARY must name the built service");
    service = await Service.start("pages", {});
    context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(os.tmpdir(), "tw-chromium-")), {
      executablePath: chromiumPath,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"],
      viewport: { width: 1200, height: 800 },
    });
    // The tracking image lives outside; answer it here and remember what was asked.
    await context.route("**/trk.gif*", (route) => {
      trackingRequests.push(route.request().url());
      route.fulfill({ status: 200, contentType: "image/gif",
                      body: Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64") });
    });
    page = context.pages()[0] ?? (await context.newPage());
  });

  after(async () => {
    await context?.close();
    await service?.stop();
  });

  it("shows a styled home page with its icons and tracking image", async () => {
    const failed = [];
    page.on("response", (r) => { if (r.url().startsWith(service.url) && r.status() >= 400) failed.push(r.url()); });
    await page.goto(`${service.url}/`);
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.title(), "Tarnwell Print Server");
    // Bootstrap's rules and our own are in force...
    assert.equal(await page.locator("nav.navbar").evaluate((e) => getComputedStyle(e).position), "fixed");
    assert.equal(await page.locator("body").evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(246, 246, 246)");
    // ...the icon font has loaded, so icons are drawn rather than left as empty boxes...
    assert.ok(await page.evaluate(() => document.fonts.check('14px "Glyphicons Halflings"')), "icon font not loaded");
    const icon = await page.locator(".about-link .glyphicon").boundingBox();
    assert.ok(icon && icon.width > 5, "the question-mark icon has no width");
    // ...the logo and the drawing are shown, and nothing the page asked for was missing.
    assert.ok(await page.locator("img.logo").evaluate((img) => img.complete && img.naturalWidth === 358));
    assert.equal(await page.locator("svg").count(), 1);
    assert.deepEqual(failed, []);
    assert.equal(trackingRequests.length, 1);
    assert.match(trackingRequests[0], /\/trk\.gif\?os=[a-z]+&version=[0-9.]+$/);
    await shot(page, "01-home");
  });

  it("opens the menu with the printers and the current one marked", async () => {
    await page.click("#menu");
    await page.locator("#printTestLabel").waitFor({ state: "visible" });
    const entries = await page.locator("a.printer-choice").allTextContents();
    if (printing) {
      assert.ok(entries.includes(queue) && entries.includes(secondQueue), `menu lists ${entries}`);
      const marked = page.locator("a.printer-choice:has(.glyphicon-chevron-right)");
      assert.equal(await marked.count(), 1);
      assert.equal((await marked.textContent()).trim(), queue);
    }
    await shot(page, "02-menu");
  });

  it("chooses a printer and shows the notice once", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    await page.click(`a.printer-choice[href="/printer/${encodeURIComponent(secondQueue)}"]`);
    await page.waitForURL(`${service.url}/`);
    const notice = page.locator(".alert-success");
    await notice.waitFor({ state: "visible" });
    assert.match(await notice.textContent(), new RegExp(secondQueue));
    await shot(page, "03-printer-chosen");
    await page.reload();
    assert.equal(await page.locator(".alert-success").count(), 0, "the notice showed twice");
    await page.click("#menu");
    assert.equal((await page.locator("a.printer-choice:has(.glyphicon-chevron-right)").textContent()).trim(), secondQueue);
    // Back to the queue that the next steps print to.
    await page.click(`a.printer-choice[href="/printer/${encodeURIComponent(queue)}"]`);
    await page.waitForURL(`${service.url}/`);
  });

  it("opens the About box", async () => {
    await page.goto(`${service.url}/`);
    await page.click(".about-link");
    const about = page.locator("#myModal");
    await about.waitFor({ state: "visible" });
    assert.match(await about.textContent(), new RegExp(`Server running at:\\s*http://127\\.0\\.0\\.1:${service.port}`));
    assert.equal(await about.locator("span.printer_name").textContent(), queue ?? "zebra");
    assert.match(await about.textContent(), /Version:\s*[0-9.]+-[a-z]+-[a-z0-9]+/);
    await page.waitForTimeout(400);  // the dialog fades in
    await shot(page, "04-about");
    await about.locator("button.close").click();
    await about.waitFor({ state: "hidden" });
  });

  it("prints the test label from the menu", async () => {
    const before = printing ? captureNames() : null;
    await page.click("#menu");
    await page.click("#printTestLabel");
    const messages = page.locator("#messages");
    await until("the sent notice", async () => (await messages.textContent()).includes("Sent label to printer:"));
    assert.equal(await messages.innerHTML(), `Sent label to printer: [<strong>${queue ?? "zebra"}</strong>]`);
    await shot(page, "05-test-label-sent");
    if (printing) {
      const label = Buffer.from(fs.readFileSync(path.join(sourceDir, "embed/sample-label-epl2.txt"), "utf8"), "base64");
      await captured(before, label);
    }
  });

  it("prints a label of one's own from the test page", async () => {
    await page.goto(`${service.url}/test`);
    await shot(page, "06-test-page");
    const label = Buffer.from("^XA^FO50,50^A0N,40,40^FDfrom the test page^FS^XZ");
    const before = printing ? captureNames() : null;
    await page.fill("textarea#label", label.toString("base64"));
    // The page sends the form itself and shows the answer beside it.
    await page.click("#print-label");
    await page.locator(printing ? "#label-reply .alert-success" : "#label-reply .alert").waitFor();
    if (printing) await captured(before, label);
  });

  it("saves the configuration in the editor", async () => {
    await page.goto(`${service.url}/config`);
    const editor = page.locator("textarea#config");
    const original = JSON.parse(await editor.inputValue());
    assert.equal(original.port, String(service.port));
    const text = JSON.stringify({ ...original, logo_path: "/static/logo1x.png?saved" }, null, 2);
    await editor.fill(text);
    await Promise.all([page.waitForURL(`${service.url}/config`), page.click("button:has-text('Save')")]);
    const warning = page.locator(".alert-warning");
    await warning.waitFor({ state: "visible" });
    // The URL was "/config" before and after, so waitForURL did not wait for the new page.
    await page.waitForLoadState("load");
    assert.equal((await warning.textContent()).trim(),
                 "Changes will take effect the next time you restart the Tarnwell Print Server.");
    // Browsers send a text area's line ends as CR LF.
    assert.equal(fs.readFileSync(path.join(service.dir, "config.json"), "utf8"), text.replace(/\n/g, "\r\n"));
    assert.equal(JSON.parse(await editor.inputValue()).logo_path, "/static/logo1x.png?saved");
    await shot(page, "07-config-saved");
    await page.reload();
    assert.equal(await page.locator(".alert-warning").count(), 0, "the warning showed twice");
  });

  it("asks for a login when a user name is set", async () => {
    const guarded = await Service.start("login", { username: "packer", password: "pack & ship" });
    try {
      await context.clearCookies();
      await page.goto(`${guarded.url}/`);
      assert.equal(page.url(), `${guarded.url}/login`);
      assert.equal(await page.locator("span.printer_name").count(), 0, "the login page names the printer");
      await shot(page, "08-login");
      // A wrong password gets the login page again with a message, and no cookie.
      await page.fill("#username", "packer");
      await page.fill("#password", "wrong");
      await Promise.all([page.waitForLoadState("load"), page.click("button:has-text('Login')")]);
      assert.equal((await page.locator(".login-failed").textContent()).trim(), "Wrong username or password.");
      assert.equal((await context.cookies(guarded.url)).length, 0);
      await page.goto(`${guarded.url}/login`);
      await page.fill("#username", "packer");
      await page.fill("#password", "pack & ship");
      await Promise.all([page.waitForURL(`${guarded.url}/`), page.click("button:has-text('Login')")]);
      const [cookie] = await context.cookies(guarded.url);
      assert.ok(cookie && cookie.httpOnly && cookie.sameSite === "Lax" && cookie.path === "/", JSON.stringify(cookie));
      await page.goto(`${guarded.url}/config`);
      assert.equal(page.url(), `${guarded.url}/config`);
      await page.locator("textarea#config").waitFor();
      await shot(page, "09-logged-in-config");
    } finally {
      await guarded.stop();
    }
  });
});
