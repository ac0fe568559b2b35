// The station kit as a person uses it: the Test page's plain-text labels and packing-slip reply,
// "Make default" across a restart, the shutdown confirmation, the About box's address, and the
// pages telling the truth about failed prints and the printer's state.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { Service, captureMatching, captureNames, captured, launchBrowser, printing, queue, secondQueue, shot, until }
  from "./harness.mjs";

describe("station kit in chromium", { concurrency: false }, () => {
  let service, browser;

  before(async () => {
    service = await Service.start("kit");
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.context.close();
    await service?.stop();
  });

  it("prints plain-text ZPL from the Test page byte for byte, and shows the reply in the page", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const { page } = browser;
    await page.goto(`${service.url}/test`);
    await page.check("#encoding-plain");
    assert.equal(await page.locator("#label-caption").textContent(), "Label (plain text)");
    // Several lines, a character outside ASCII (UTF-8 under ^CI28) and a backslash: the bytes the
    // printer gets are the text's UTF-8 bytes, with the text area's line feeds.
    const zpl = "^XA^CI28\n^FO50,50^A0N,40,40^FDÄpfel & Birnen \\ 100%^FS\n^XZ\n";
    const before = captureNames();
    await page.fill("textarea#label", zpl);
    await page.click("#print-label");
    const reply = page.locator("#label-reply .alert-success");
    await reply.waitFor();
    assert.match(await reply.textContent(), new RegExp(`Sent label to printer: \\[${queue}\\]`));
    assert.equal(page.url(), `${service.url}/test`, "the page left the form");
    await captured(before, Buffer.from(zpl, "utf8"));
    await shot(page, "kit-test-page-plain-text");
  });

  it("shows a label that is not base64 as the service's answer beside the form", async () => {
    const { page } = browser;
    await page.goto(`${service.url}/test`);
    await page.check("#encoding-base64");
    await page.fill("textarea#label", "^XA^FDnot base64^FS^XZ");
    await page.click("#print-label");
    const problem = page.locator("#label-reply .alert-danger");
    await problem.waitFor();
    assert.match(await problem.textContent(), /base64/);
    assert.equal(page.url(), `${service.url}/test`);
  });

  it("prints the example packing slip and shows the reply in the page", async (t) => {
    const { page } = browser;
    await page.goto(`${service.url}/test`);
    const example = JSON.parse(await page.locator("#packlist-req").inputValue());
    assert.ok(example.order_number && example.items.length > 0, "the box starts with an example slip");
    if (!printing) return t.skip("no CUPS queues in the environment");
    const before = captureNames();
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
    await page.click("#print-packlist");
    const reply = page.locator("#packlist-reply .alert-success");
    await reply.waitFor();
    assert.match(await reply.textContent(), /"Status":"OK"/);
    const slipText = new RegExp(`Order #[\\s\\S]*${example.order_number}`);
    await captureMatching(before, (data) => slipText.test(data.toString("latin1")));
    assert.deepEqual(dialogs, [], "the reply still goes to alert()");
    await shot(page, "kit-packlist-reply");
  });

  it("shows a packing slip the service refuses as its message", async () => {
    const { page } = browser;
    await page.goto(`${service.url}/test`);
    await page.fill("#packlist-req", "this is not JSON");
    await page.click("#print-packlist");
    const problem = page.locator("#packlist-reply .alert-danger");
    await problem.waitFor();
    assert.ok((await problem.textContent()).trim().length > 0);
  });

  it("keeps the printer chosen with Make default after a restart", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const { page } = browser;
    const earlier = service.config();
    // Choose for this run, then keep it.
    await page.goto(`${service.url}/printer/${encodeURIComponent(secondQueue)}`);
    await page.click("#make-default");
    await page.waitForURL(`${service.url}/`);
    const notice = page.locator(".alert-success");
    await notice.waitFor();
    assert.match(await notice.textContent(), new RegExp(`${secondQueue} is now the default printer`));
    await shot(page, "kit-made-default");
    const saved = service.config();
    assert.equal(saved.printer, secondQueue);
    assert.equal(saved.port, earlier.port, "other settings changed");
    await service.restart();
    await page.goto(`${service.url}/`);
    assert.equal(await page.locator("span.printer_name").textContent(), secondQueue);
    // Back to the first queue, so later steps print where they expect.
    await page.goto(`${service.url}/printer/${encodeURIComponent(queue)}`);
    await page.click("#make-default");
    await page.waitForURL(`${service.url}/`);
    assert.equal(service.config().printer, queue);
  });

  it("leaves a config.json it cannot read alone and says so", async () => {
    const broken = await Service.start("kit-broken-config");
    try {
      const { page } = browser;
      // Edited by hand while the service runs: the next start would refuse it, and Make default
      // must not replace the person's text with its own.
      const file = `${broken.dir}/config.json`;
      const text = '{"host": "127.0.0.1", "port": "' + broken.port + '", oops';
      fs.writeFileSync(file, text);
      await page.goto(`${broken.url}/`);
      await page.click("#make-default");
      await page.locator(".alert-danger", { hasText: "could not be saved as the default" }).waitFor();
      assert.equal(fs.readFileSync(file, "utf8"), text);
    } finally {
      await broken.stop();
    }
  });

  it("refuses Make default from another site or by GET, and changes nothing", async () => {
    const printerBefore = service.config().printer;
    const cases = [
      { what: "another site's form", method: "POST", headers: { Origin: "http://shop.example" }, status: 403 },
      { what: "another site per Fetch metadata", method: "POST", headers: { "Sec-Fetch-Site": "cross-site" }, status: 403 },
      { what: "a GET", method: "GET", headers: {}, status: 405 },
    ];
    for (const c of cases) {
      const reply = await fetch(`${service.url}/default-printer`, {
        method: c.method, redirect: "manual",
        headers: { ...c.headers, ...(c.method === "POST" ? { "Content-Type": "application/x-www-form-urlencoded" } : {}) },
        body: c.method === "POST" ? "printer=evil" : undefined });
      assert.equal(reply.status, c.status, c.what);
    }
    assert.equal(service.config().printer, printerBefore);
    const home = await (await fetch(`${service.url}/`)).text();
    assert.ok(!home.includes("evil"), "the running printer changed");
  });

  it("asks before shutting down; Cancel keeps the service running", async () => {
    const doomed = await Service.start("kit-shutdown");
    try {
      const { page } = browser;
      await page.goto(`${doomed.url}/`);
      await page.click("#menu");
      await page.click("#shutdownLink");
      const dialog = page.locator("#shutdownModal");
      await dialog.waitFor({ state: "visible" });
      assert.equal(page.url(), `${doomed.url}/`, "the link went straight to /shutdown");
      await dialog.locator("button:has-text('Cancel')").click();
      await dialog.waitFor({ state: "hidden" });
      assert.ok((await fetch(`${doomed.url}/info`)).ok, "cancelled, yet the service stopped");
      await page.click("#menu");
      await page.click("#shutdownLink");
      await dialog.waitFor({ state: "visible" });
      await page.waitForTimeout(400);
      await shot(page, "kit-shutdown-confirm");
      await page.click("#confirmShutdown");
      await until("the service to exit", () => doomed.child.exitCode !== null);
      assert.equal(doomed.child.exitCode, 0);
    } finally {
      await doomed.stop();
    }
  });

  it("names the address the service answers on in the About box of every page", async () => {
    // An empty host listens everywhere and is shown as localhost; a guarded service shows it on
    // the login page too, but not its printer.
    const table = [
      { name: "kit-about-empty-host", settings: { host: "", username: "" }, host: "localhost", path: "/" },
      { name: "kit-about-login", settings: { username: "packer", password: "x" }, host: "127.0.0.1", path: "/login" },
    ];
    for (const c of table) {
      const s = await Service.start(c.name, c.settings);
      try {
        const { page } = browser;
        await browser.context.clearCookies();
        await page.goto(`${s.url}${c.path}`);
        await page.click(".about-link");
        const about = page.locator("#myModal");
        await about.waitFor({ state: "visible" });
        const address = `http://${c.host}:${s.port}`;
        assert.equal(await about.locator("a.server_address").textContent(), address, c.name);
        assert.match(await about.locator("pre.about-example").textContent(), new RegExp(`action="${address}/"`));
        assert.match(await about.textContent(), /Version:\s*[0-9.]+-[a-z]+-[a-z0-9]+/);
        assert.doesNotMatch(await about.textContent(), /<no value>/);
        if (c.path === "/login") assert.equal(await about.locator("span.printer_name").count(), 0, "login shows the printer");
        await page.waitForTimeout(400);
        await shot(page, c.name);
      } finally {
        await s.stop();
      }
    }
  });

  it("shows the configured printer's state on the home page", async (t) => {
    if (!printing) return t.skip("no CUPS queues in the environment");
    const { page } = browser;
    await page.goto(`${service.url}/`);
    const state = page.locator("#printer-state[data-state]");
    await state.waitFor();
    assert.match(await state.textContent(), /Printer state: (ready|printing)/);
    assert.equal(await page.locator("#printer-warning").isVisible(), false);
    await shot(page, "kit-home-printer-state");
  });

  it("warns about a printer that does not exist and a spooler that cannot be reached", async () => {
    const table = [
      { name: "kit-no-such-printer", settings: { printer: "no-such-printer" }, env: {},
        warning: /There is no printer named no-such-printer/ },
      { name: "kit-no-spooler", settings: {}, env: { CUPS_SERVER: "/nonexistent/cups.sock" },
        warning: /print spooler cannot be reached/ },
    ];
    for (const c of table) {
      const s = await Service.start(c.name, c.settings, c.env);
      try {
        const { page } = browser;
        await page.goto(`${s.url}/`);
        const warning = page.locator("#printer-warning");
        await warning.waitFor({ state: "visible" });
        assert.match(await warning.textContent(), c.warning, c.name);
        await shot(page, `${c.name}-home`);
        // The Test Label button waits for the answer and shows the failure, not "Sent".
        await page.click("#menu");
        await page.click("#printTestLabel");
        const problem = page.locator("#messages .alert-danger");
        await problem.waitFor();
        assert.match(await problem.textContent(), /^Printing failed: /, c.name);
        assert.doesNotMatch(await page.locator("#messages").textContent(), /Sent label/);
        await page.click("#menu");
        await page.click("#printConfigLabel");
        await until("the config label's failure", async () =>
          /^Printing failed: /.test(await page.locator("#messages .alert-danger").textContent()));
        await shot(page, `${c.name}-test-label`);
      } finally {
        await s.stop();
      }
    }
  });
});
