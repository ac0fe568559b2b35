// What a page of another site can make chromium do to the service, and the login page as a person
// sees it: the real service binary from a temporary folder, Debian's chromium via playwright-core.
//
// Environment: TW_BINARY (the service executable), TW_ARTIFACTS (service output and logs).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { Service, binary, launchBrowser, until } from "./harness.mjs";

// A page of another site: served from "localhost", while the service is addressed as 127.0.0.1,
// so chromium treats its requests to the service as cross-site.
async function hostilePage(html) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://localhost:${server.address().port}/` };
}

describe("hostile pages and the login page in chromium", { concurrency: false }, () => {
  let context, page;

  before(async () => {
    assert.ok(binary && fs.existsSync(binary), "TW_BINARY must name the built service");
    ({ context, page } = await launchBrowser());
  });

  after(async () => {
    await context?.close();
  });

  it("refuses a shutdown and a printer change that another site's images ask for", async () => {
    const service = await Service.start("security-cross-site", { printer: "zebra" });
    const attacker = await hostilePage(`<!DOCTYPE html><title>Cheap labels</title>
      <img id="stop" src="${service.url}/shutdown"><img id="switch" src="${service.url}/printer/nowhere">`);
    try {
      await page.goto(attacker.url);
      // Both images have had their answer once neither is loading any more.
      await page.waitForFunction(() => [...document.images].every((img) => img.complete));
      await until("the refusals in the log", () => service.log().includes("Refused a cross-site shutdown"));
      assert.match(service.log(), /Refused a cross-site change of the default printer/);
      assert.doesNotMatch(service.log(), /Initiating regular shutdown|Set printer to: nowhere/);
      assert.equal(service.child.exitCode, null, "the service stopped");
      assert.equal((await fetch(`${service.url}/info`)).status, 200);

      // The service's own pages still change the printer, through the same route.
      await page.goto(`${service.url}/`);
      await Promise.all([page.waitForURL(`${service.url}/`),
                         page.evaluate(() => { location.href = "/printer/zebra%202"; })]);
      assert.equal((await page.locator(".alert-success").textContent()).trim(), "Default printer is now set to zebra 2");
    } finally {
      attacker.server.close();
      await service.stop();
    }
  });

  it("tells a person who typed a wrong password so, and lets the right one in", async () => {
    const service = await Service.start("security-login", { printer: "zebra", username: "packer", password: "pack & ship" });
    try {
      await context.clearCookies();
      await page.goto(`${service.url}/login`);
      await page.fill("#username", "packer");
      await page.fill("#password", "pack and ship");
      await Promise.all([page.waitForLoadState("load"), page.click("button:has-text('Login')")]);
      assert.equal((await page.locator(".login-failed").textContent()).trim(), "Wrong username or password.");
      assert.equal(await page.locator("#password").isVisible(), true, "the form is not there to try again");
      assert.equal((await context.cookies(service.url)).length, 0);

      await page.fill("#username", "packer");
      await page.fill("#password", "pack & ship");
      await Promise.all([page.waitForURL(`${service.url}/`), page.click("button:has-text('Login')")]);
      assert.equal(await page.locator(".login-failed").count(), 0);
    } finally {
      await service.stop();
    }
  });
});
