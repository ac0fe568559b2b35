// What a page of another site can make chromium do to the service, and the login page as a person
// sees it: the real service binary from a temporary folder, Debian's chromium via playwright-core.
//
// Environment: TW_BINARY (the service executable), TW_ARTIFACTS (service output and logs).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import { Service, binary, captured, captureNames, launchBrowser, printing, until } from "./harness.mjs";

// A page of another site: served from "localhost", while the service is addressed as 127.0.0.1,
// so chromium treats its requests to the service as cross-site.
// `host` "127.0.0.1" makes it a page of the same site on another port instead: the browser sends
// it the service's cookies, and it may set them.
async function hostilePage(html, host = "localhost") {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://${host}:${server.address().port}/` };
}

// curl with its exit status, output and the HTTP status it printed last.
function curl(args) {
  return new Promise((resolve) => {
    execFile("curl", ["-s", "-o", "/dev/null", "-w", "%{http_code}", ...args], (error, stdout) => {
      resolve({ code: error?.code ?? 0, status: Number(stdout) });
    });
  });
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
      // The page is at "/" already, so its address can't tell that the new one came: its notice can.
      await page.evaluate(() => { location.href = "/printer/zebra%202"; });
      const notice = page.locator(".alert-success", { hasText: "until the service restarts" });
      await notice.waitFor({ timeout: 10000 });
      assert.match((await notice.textContent()).trim(), /^Printing to zebra 2 until the service restarts/);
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

  it("shows no markup from a notice cookie another page planted, and every page forbids inline script", async () => {
    const service = await Service.start("security-flash", { printer: "zebra" });
    // Pages on the same host share the service's cookies whatever their port.
    const planted = `<img id="planted" src="/nothing" onerror="document.title='owned'">`;
    const b64url = (text) => Buffer.from(text).toString("base64url");
    const attacker = await hostilePage(`<!DOCTYPE html><title>Coupons</title><script>
      document.cookie = "alert-success=${b64url(planted)}; path=/";
      document.cookie = "alert-danger=${b64url(planted)}.${b64url("not the service's signature")}; path=/";
      document.cookie = "alert-warning=${b64url(planted)}; path=/";
      document.title = "planted";
    </script>`, "127.0.0.1");
    const violations = [];
    const onConsole = (message) => {
      if (/Content Security Policy/i.test(message.text())) violations.push(`${page.url()}: ${message.text()}`);
    };
    page.on("console", onConsole);
    try {
      await context.clearCookies();
      await page.goto(attacker.url);
      await until("the planted cookies", async () => (await context.cookies(service.url)).length === 3);
      for (const path of ["/", "/config"]) {
        const reply = await page.goto(`${service.url}${path}`);
        const policy = reply.headers()["content-security-policy"] ?? "";
        assert.match(policy, /script-src 'self'/, path);
        assert.doesNotMatch(policy, /unsafe-inline/, path);
        assert.equal(await page.locator("#planted").count(), 0, `${path} shows the planted markup`);
        // The notices are the frame's alerts, directly in its container.
        assert.equal(await page.locator("body > .container > .alert").count(), 0, path);
        assert.notEqual(await page.title(), "owned");
      }
      assert.equal((await context.cookies(service.url)).length, 0, "the planted notices were not removed");
      assert.match(service.log(), /Ignored a notice from 127\.0\.0\.1/);

      // The service's own notices still show, and its pages work under the policy: the menu opens,
      // the About box's tooltip and the Test page's script run.
      await page.goto(`${service.url}/`);
      // The page is at "/" already, so its address can't tell that the new one came: its notice can.
      await page.evaluate(() => { location.href = "/printer/zebra%202"; });
      const notice = page.locator(".alert-success", { hasText: "until the service restarts" });
      await notice.waitFor({ timeout: 10000 });
      assert.match((await notice.textContent()).trim(), /^Printing to zebra 2 until the service restarts/);
      // The URL was "/" before and after, so waitForURL did not wait for the new page's scripts.
      await page.waitForLoadState("load");
      await page.click("#menu");
      await page.locator("#printTestLabel").waitFor({ state: "visible" });
      await page.goto(`${service.url}/test`);
      await page.check("#encoding-plain");
      assert.equal(await page.locator("#label-caption").textContent(), "Label (plain text)");
      for (const path of ["/login", "/static/tarnwell-demo.html"]) {
        const reply = await page.goto(`${service.url}${path}`);
        assert.match(reply.headers()["content-security-policy"] ?? "", /script-src 'self'/, path);
      }
      await until("the demo page's script", async () => (await page.locator("#client-url").textContent()).startsWith("http"));
      assert.deepEqual(violations, []);
    } finally {
      page.off("console", onConsole);
      attacker.server.close();
      await service.stop();
    }
  });

  it("prints with the right password from curl after ten wrong logins from pages", async () => {
    const service = await Service.start("security-lockout", { username: "packer", password: "pack & ship" });
    const spend = (origin) => `<!DOCTYPE html><title>Spend</title><script>
      (async () => {
        for (let i = 0; i < 10; i++) {
          await fetch("${service.url}/login", { method: "POST", mode: "no-cors",
            body: new URLSearchParams({ username: "packer", password: "guess" + i }) });
        }
        document.title = "done";
      })();
    </script>`;
    const crossSite = await hostilePage(spend(), "localhost");
    const sameSite = await hostilePage(spend(), "127.0.0.1");
    try {
      await context.clearCookies();
      for (const attacker of [crossSite, sameSite]) {
        await page.goto(attacker.url);
        await page.waitForFunction(() => document.title === "done");
      }
      assert.equal((service.log().match(/Refused a cross-site login/g) ?? []).length, 20);
      assert.doesNotMatch(service.log(), /Failed login/, "another site's attempts counted");

      // Ten wrong passwords through the service's own login page do count, and lock out failures.
      await page.goto(`${service.url}/login`);
      for (let i = 0; i < 10; i++) {
        await page.fill("#username", "packer");
        await page.fill("#password", `guess ${i}`);
        await Promise.all([page.waitForLoadState("load"), page.click("button:has-text('Login')")]);
        if (i >= 5) {
          assert.match(await page.locator("body").textContent(), /Too many failed logins/);
          await page.goto(`${service.url}/login`);
        }
      }
      const wrong = await curl(["-u", "packer:guess", `${service.url}/printers`]);
      assert.equal(wrong.status, 429);

      const label = "^XA^FO50,50^A0N,40,40^FDright password^FS^XZ";
      const before = printing ? captureNames() : null;
      const right = await curl(["-u", "packer:pack & ship", "-F", `label=${Buffer.from(label).toString("base64")}`,
                                `${service.url}/`]);
      if (printing) {
        assert.equal(right.status, 200);
        await captured(before, Buffer.from(label));
      } else {
        assert.equal(right.status, 502, "past the login, the print fails only for want of a printer");
      }
      await page.fill("#username", "packer");
      await page.fill("#password", "pack & ship");
      await Promise.all([page.waitForURL(`${service.url}/`), page.click("button:has-text('Login')")]);
    } finally {
      crossSite.server.close();
      sameSite.server.close();
      await service.stop();
    }
  });
});
