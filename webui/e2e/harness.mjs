// What every end-to-end module shares: the real server binary on a free loopback port with a
// throwaway data folder, headless Chromium that may reach nothing but loopback (map tiles are
// answered with a plain stub tile), a paired page, and small helpers.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { crc32, deflateSync } from "node:zlib";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

// A plain 1×1 PNG in the pale green of an empty map, answered for every tile.
function plainPng(r, g, b) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.from([0, r, g, b]))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
const TILE = plainPng(0xe6, 0xee, 0xe2);
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

export async function waitFor(check, what, ms = 20000) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch {
      /* not yet */
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const isLoopback = (url) => {
  const { protocol, hostname } = new URL(url);
  if (protocol === "data:" || protocol === "blob:") return true;
  return ["127.0.0.1", "localhost", "[::1]"].includes(hostname);
};

export const step = (name) => console.log(`e2e: ${name}`);

/**
 * Starts the server (extra environment from `env`), waits for its pairing invite, opens the
 * browser at phone size and pairs it through the page. Answers the context every module gets;
 * `close()` ends everything and removes the data folders.
 */
export async function start(binary, shots, env = {}) {
  mkdirSync(shots, { recursive: true });
  const dataDir = mkdtempSync(join(tmpdir(), "wandeloom-e2e-"));
  const userDataDir = mkdtempSync(join(tmpdir(), "wandeloom-e2e-chromium-"));
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const log = { text: "" };
  const server = spawn(resolve(binary), [], {
    env: {
      PATH: process.env.PATH,
      HOME: dataDir,
      DATA_DIR: dataDir,
      PORT: String(port),
      BIND_ADDR: "127.0.0.1",
      PUBLIC_APP_URL: origin,
      HUB_URL: "http://127.0.0.1:9",
      WANDELOOM_GOOGLE_PLACES_URL: "http://127.0.0.1:9",
      WANDELOOM_GOOGLE_ROUTES_URL: "http://127.0.0.1:9",
      WANDELOOM_NOMINATIM_URL: "http://127.0.0.1:9",
      WANDELOOM_SKIP_IDENTITY_BIND: "1",
      WANDELOOM_DISABLE_TUNNEL: "1",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  server.stdout.on("data", (d) => (log.text += d));
  server.stderr.on("data", (d) => (log.text += d));
  const ctx = { origin, dataDir, shots, log, blocked: [], pageErrors: [], server };
  ctx.close = async () => {
    await ctx.context?.close().catch(() => {});
    server.kill("SIGTERM");
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(userDataDir, { recursive: true, force: true });
  };

  await waitFor(async () => (await fetch(`${origin}/health`)).ok, "the server's /health");
  const invite = join(dataDir, "pairing-invite.txt");
  ctx.link = await waitFor(() => existsSync(invite) && readFileSync(invite, "utf8").match(/\S*\/pair#offer2=\S+/)?.[0], "pairing-invite.txt");
  assert.ok(ctx.link.startsWith(`${origin}/pair#offer2=`), `invite link ${ctx.link}`);

  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
    viewport: { width: 360, height: 740 },
    deviceScaleFactor: 2,
    locale: "zh-TW",
    timezoneId: "Asia/Taipei",
    serviceWorkers: "allow",
  });
  ctx.context = context;
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (isLoopback(url)) return route.continue();
    ctx.blocked.push(url);
    if (/tile\.openstreetmap\.org/.test(url)) return route.fulfill({ status: 200, contentType: "image/png", body: TILE });
    return route.abort("blockedbyclient");
  });
  const page = context.pages()[0] ?? (await context.newPage());
  ctx.page = page;
  page.setDefaultTimeout(10000);
  page.on("pageerror", (e) => ctx.pageErrors.push(String(e)));
  ctx.shot = (name, full = true) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: full });
  /** Opens each [name, path] at phone and desktop width and shoots it as `${prefix}-${name}-phone|desktop`;
   *  `atPhone(name)` runs after each phone shot (an accessibility check). Ends at desktop width. */
  ctx.shootEach = async (pages, prefix, atPhone = async () => {}) => {
    for (const [width, height, label] of [[360, 740, "phone"], [1280, 860, "desktop"]]) {
      await page.setViewportSize({ width, height });
      for (const [name, path] of pages) {
        await page.goto(`${ctx.origin}${path}`);
        await page.locator("main h1").first().waitFor();
        await page.waitForLoadState("networkidle");
        await ctx.shot(`${prefix}-${name}-${label}`);
        if (label === "phone") await atPhone(name);
      }
    }
  };
  /** A call to the API with the paired device's token, from inside the page. */
  ctx.api = async (path, init = {}) =>
    page.evaluate(
      async ([p, init]) => {
        const servers = JSON.parse(localStorage.getItem("wandeloom.servers"));
        const headers = { Authorization: `Bearer ${servers[0].token}` };
        if (init.body !== undefined) headers["Content-Type"] = "application/json";
        const res = await fetch(p, { method: init.method ?? "GET", headers, body: init.body === undefined ? undefined : JSON.stringify(init.body) });
        const text = await res.text();
        return text ? JSON.parse(text) : null;
      },
      [path, init],
    );

  step("pair from the invite link");
  await page.goto(ctx.link);
  await page.getByRole("heading", { name: "配對這台裝置" }).waitFor();
  await page.getByLabel("裝置名稱").fill("E2E 瀏覽器");
  await ctx.shot("01-pair", false);
  await page.getByRole("button", { name: "配對這台裝置" }).click();
  await page.getByRole("heading", { name: "旅程" }).waitFor();
  assert.equal(new URL(page.url()).hash, "", "the one-time code is gone from the address bar");
  return ctx;
}
