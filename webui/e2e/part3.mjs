// Part-3 flows, with a second browser as a second person: a group and a share link made by the
// owner, opened by the guest who joins as an editor; a chat both see; a trip edited without a
// connection and replayed; a refusal shown when the stop was deleted meanwhile; the guest's
// device revoked and that browser signed out; an AI seat whose key works against the API;
// axe-core on every page, and screenshots of every new page at 360 and 1280 px.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { step, waitFor } from "./harness.mjs";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const guestDir = mkdtempSync(join(tmpdir(), "wandeloom-e2e-guest-"));

export async function cleanup() {
  rmSync(guestDir, { recursive: true, force: true });
}

const axeRuns = { pages: 0, rules: 0, minor: 0 };

/** Serious and critical accessibility violations of what the page shows now. */
async function axeProblems(page) {
  // Evaluated through the debugging protocol: the app's content policy rightly refuses inline scripts.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    const bad = r.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`);
    return { bad, rules: r.passes.length + r.violations.length, minor: r.violations.length - bad.length };
  });
  axeRuns.pages++;
  axeRuns.rules += found.rules;
  axeRuns.minor += found.minor;
  return found.bad;
}

export async function run(ctx) {
  const { page, origin, shot, api, dataDir, context } = ctx;
  const problems = [];
  const checkA11y = async (name, p = page) => {
    for (const v of await axeProblems(p)) problems.push(`${name}: ${v}`);
  };

  step("a trip to share: three stops on day 1 and a to-do");
  const groups = await api("/api/groups");
  const familyGroup = groups.data[0];
  const trip = await api("/api/trips", { method: "POST", body: { title: "Kyoto weekend", destination: "Kyoto", start_date: "2026-10-02", end_date: "2026-10-04", status: "planning", group_id: familyGroup.id } });
  const stops = {};
  for (const [i, name] of ["Fushimi Inari", "Kiyomizu-dera", "Nishiki Market"].entries()) {
    const place = await api("/api/places", { method: "POST", body: { name, lat: 34.96 + i / 100, lng: 135.77, category: "temple", group_id: familyGroup.id } });
    stops[name] = await api(`/api/trips/${trip.id}/places`, { method: "POST", body: { place_id: place.id, day_number: 1, order: i } });
  }

  step("without a public address, share links and invitations are refused in plain words");
  const noAddress = "This server has no public address yet, so no link can be made.";
  await page.setViewportSize({ width: 360, height: 740 });
  await page.goto(`${origin}/trips/${trip.id}/members`);
  await page.getByRole("button", { name: "Make a share link" }).click();
  await page.getByRole("alert").getByText(noAddress).waitFor();
  await shot("49-share-no-address-mobile", false);
  await page.goto(`${origin}/devices`);
  await page.getByRole("button", { name: "Make an invitation" }).click();
  await page.getByRole("alert").getByText(noAddress).waitFor();
  await page.goto(`${origin}/workspace`);
  await page.getByTestId("public-url").getByText("none yet").waitFor();
  await page.getByTestId("tunnel-state").getByText("turned off on this server").waitFor();

  step("the server gets a public address, as the tunnel would give it");
  execFileSync("sqlite3", [join(dataDir, "wandeloom.db"), `INSERT INTO app_settings (key, value) VALUES ('connect_custom_url', '${origin}') ON CONFLICT (key) DO UPDATE SET value = excluded.value`]);

  step("the owner makes a group from the People tab");
  await page.setViewportSize({ width: 360, height: 740 });
  await page.goto(`${origin}/`);
  await page.getByRole("link", { name: "People" }).click();
  await page.getByRole("heading", { name: "People" }).waitFor();
  await page.getByRole("link", { name: "Groups" }).click();
  await page.getByLabel("Name").fill("Kyoto crew");
  await page.getByRole("button", { name: "Create group" }).click();
  await page.getByRole("link", { name: "Kyoto crew" }).click();
  await page.getByRole("heading", { name: "Kyoto crew" }).waitFor();
  const groupUrl = page.url();

  step("the owner makes a one-time share link for an editor, with its QR code");
  await page.goto(`${origin}/trips/${trip.id}`);
  await page.getByRole("link", { name: "Members and sharing" }).click();
  await page.getByRole("heading", { name: "Members and sharing" }).waitFor();
  const shareForm = page.locator("form", { has: page.getByRole("heading", { name: "Share link" }) });
  await shareForm.getByLabel("Role").selectOption("editor");
  await shareForm.getByLabel("Valid for").selectOption({ label: "1 day" });
  await shareForm.getByLabel("For whom (optional)").fill("Guest");
  await page.getByRole("button", { name: "Make a share link" }).click();
  const shareLink = await page.getByTestId("offer-link").inputValue();
  assert.ok(shareLink.startsWith(`${origin}/pair#offer2=`), shareLink);
  await page.getByRole("img", { name: /QR code of: Share link/ }).waitFor();
  // In the app's language (English here), not the browser's (zh-TW).
  await page.getByTestId("offer").getByText(/^Valid until [A-Z][a-z]{2} \d{1,2}, \d{4}/).waitFor();
  await shot("50-share-link-mobile");

  step("a second person opens the link in another browser and joins as an editor");
  const guestContext = await chromium.launchPersistentContext(guestDir, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    viewport: { width: 360, height: 740 },
    deviceScaleFactor: 2,
    locale: "ja",
    serviceWorkers: "allow",
  });
  await guestContext.route("**/*", (route) => {
    const { hostname, protocol } = new URL(route.request().url());
    if (protocol === "data:" || protocol === "blob:" || hostname === "127.0.0.1") return route.continue();
    ctx.blocked.push(route.request().url());
    return route.abort("blockedbyclient");
  });
  const guest = guestContext.pages()[0] ?? (await guestContext.newPage());
  guest.setDefaultTimeout(10000);
  guest.on("pageerror", (e) => ctx.pageErrors.push(`guest: ${e}`));
  try {
    await guest.goto(shareLink);
    await guest.evaluate(() => localStorage.setItem("wandeloom.lang", "en"));
    await guest.reload();
    await guest.getByRole("heading", { name: "Pair this device" }).waitFor();
    await guest.getByLabel("Name of this device").fill("Guest phone");
    await guest.getByRole("button", { name: "Pair this device" }).click();
    await guest.getByRole("link", { name: /Kyoto weekend/ }).waitFor();
    const members = await api(`/api/trips/${trip.id}/members`);
    assert.deepEqual(members.data.map((m) => m.role), ["editor"], "the guest is an editor of the trip");
    const guestUserId = members.data[0].user_id;

    step("the owner adds the guest to the group; they chat and see each other's messages");
    await page.goto(groupUrl);
    await page.getByLabel("Add a person").selectOption(guestUserId);
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByTestId("roster-member").filter({ hasText: "Guest" }).waitFor();
    await guest.goto(groupUrl);
    await guest.getByRole("heading", { name: "Kyoto crew" }).waitFor();
    await page.getByRole("textbox", { name: "Message" }).fill("Meet at Kyoto station at 9?");
    await page.getByRole("button", { name: "Send" }).click();
    await guest.getByTestId("message").filter({ hasText: "Meet at Kyoto station at 9?" }).waitFor({ timeout: 30000 });
    await guest.getByRole("textbox", { name: "Message" }).fill("Yes, see you there!");
    await guest.getByRole("button", { name: "Send" }).click();
    await page.getByTestId("message").filter({ hasText: "Yes, see you there!" }).waitFor({ timeout: 30000 });
    await shot("51-group-chat-mobile");
    await checkA11y("group", guest);

    step("the guest loads the trip, goes offline, moves a stop, ticks a to-do and writes a note");
    const todo = await api(`/api/trips/${trip.id}/todos`, { method: "POST", body: { title: "Buy bus passes", assignee_ids: [guestUserId] } });
    await guest.goto(`${origin}/trips/${trip.id}/todos`);
    await guest.getByTestId("todo").filter({ hasText: "Buy bus passes" }).waitFor();
    await guest.goto(`${origin}/trips/${trip.id}`);
    await guest.getByTestId("stop").filter({ hasText: "Nishiki Market" }).waitFor();
    await waitFor(() => guest.evaluate(() => navigator.serviceWorker.controller !== null), "the service worker to control the guest's page");
    await guestContext.setOffline(true);
    await guest.getByRole("button", { name: "Move Nishiki Market up" }).click();
    await guest.getByTestId("offline-banner").getByText(/Offline, last synced at/).waitFor();
    await guest.getByRole("button", { name: "Notes for Fushimi Inari" }).click();
    await guest.getByRole("dialog").getByLabel("Notes").fill("Go early, before the crowds");
    await guest.getByRole("dialog").getByRole("button", { name: "Save" }).click();
    await guest.getByText("Go early, before the crowds").waitFor();
    await guest.getByRole("link", { name: "To-dos" }).click();
    // The box shows the stored state: it turns on once the tick is queued and read back.
    await guest.getByRole("checkbox", { name: /Buy bus passes/ }).click();
    await waitFor(() => guest.getByRole("checkbox", { name: /Buy bus passes/ }).isChecked(), "the to-do ticked");
    await guest.getByTestId("offline-banner").getByText(/change(s)? waiting/).waitFor();

    step("reloaded without a connection the trip is still readable, with the edits");
    await guest.goto(`${origin}/trips/${trip.id}`);
    await guest.getByTestId("offline-banner").getByText(/Offline, last synced at/).waitFor();
    await guest.getByText("Go early, before the crowds").waitFor();
    const order = () => guest.getByTestId("day-1").getByTestId("stop").evaluateAll((els) => els.map((e) => e.dataset.stopName).join(","));
    await waitFor(async () => (await order()) === "Fushimi Inari,Nishiki Market,Kiyomizu-dera", "the moved stop shown in its new place");
    await guest.screenshot({ path: join(ctx.shots, "52-offline-trip-mobile.png"), fullPage: true });
    await guest.goto(`${origin}/offline`);
    await guest.getByTestId("waiting-edit").first().waitFor();
    await guest.screenshot({ path: join(ctx.shots, "53-offline-queue-mobile.png"), fullPage: true });
    const server = () => api(`/api/trips/${trip.id}/places`);
    assert.equal((await server()).data.find((r) => r.place_name === "Fushimi Inari").personal_notes, "", "nothing reached the server while offline");

    step("back online, all three reach the server in order");
    await guestContext.setOffline(false);
    await guest.goto(`${origin}/trips/${trip.id}`);
    await waitFor(async () => {
      const rows = (await server()).data;
      const day1 = rows.filter((r) => r.day_number === 1).sort((a, b) => a.order - b.order).map((r) => r.place_name).join(",");
      const todos = await api(`/api/trips/${trip.id}/todos`);
      const ticked = todos.data[0].assignees.find((a) => a.user_id === guestUserId)?.done_at;
      return rows.find((r) => r.place_name === "Fushimi Inari").personal_notes === "Go early, before the crowds" && day1 === "Fushimi Inari,Nishiki Market,Kiyomizu-dera" && ticked;
    }, "the note, the move and the tick on the server");
    await guest.getByTestId("offline-banner").waitFor({ state: "detached" });
    assert.ok(todo.id);

    step("a stop deleted on the server while the guest, offline, moves it: the refusal is shown");
    await guest.reload();
    await guest.getByTestId("stop").filter({ hasText: "Kiyomizu-dera" }).waitFor();
    await guestContext.setOffline(true);
    await api(`/api/trips/${trip.id}/places/${stops["Kiyomizu-dera"].id}`, { method: "DELETE" });
    await guest.getByRole("button", { name: "Move Kiyomizu-dera up" }).click();
    await guest.getByTestId("offline-banner").getByText(/waiting/).waitFor();
    await guestContext.setOffline(false);
    await guest.getByRole("button", { name: "Try sending now" }).click().catch(() => undefined);
    const refused = guest.getByTestId("refused-banner");
    await refused.getByText("Not applied: the stop was deleted meanwhile.").first().waitFor({ timeout: 30000 });
    await refused.getByText(/Kiyomizu-dera/).first().waitFor();
    await guest.screenshot({ path: join(ctx.shots, "54-refused-mobile.png"), fullPage: false });
    await refused.getByRole("button", { name: "OK" }).first().click();

    step("the owner sees the guest's devices and revokes the guest's phone; that browser is signed out");
    await page.goto(`${origin}/devices`);
    await page.getByTestId("device").filter({ hasText: "E2E" }).getByText("This device").waitFor();
    await shot("55-devices-mobile");
    const guestDevice = page.getByTestId("device").filter({ hasText: "Guest phone" });
    await guestDevice.getByRole("button", { name: "Revoke Guest phone" }).click();
    await guestDevice.getByRole("button", { name: "Revoke", exact: true }).click();
    await guestDevice.waitFor({ state: "detached" });
    await guest.goto(groupUrl);
    await guest.getByRole("alert").getByText(/no longer accepts this device, so it was signed out/).waitFor({ timeout: 30000 });
    await guest.getByRole("heading", { name: "Welcome to Wandeloom" }).waitFor();
    assert.equal(await guest.evaluate(() => JSON.parse(localStorage.getItem("wandeloom.servers") ?? "[]").length), 0, "the guest's browser forgot the server");
    assert.deepEqual(await guest.evaluate(async () => (await indexedDB.databases()).map((d) => d.name).filter((n) => n.startsWith("wandeloom-offline-"))), [], "and its offline copy");
    await guest.screenshot({ path: join(ctx.shots, "56-signed-out-mobile.png"), fullPage: false });
  } finally {
    await guestContext.close().catch(() => {});
  }

  step("an AI seat: its key is shown once and works against the API");
  await page.goto(`${origin}/ai`);
  await page.getByLabel("Name").fill("Trip assistant");
  await page.getByRole("button", { name: "Create seat" }).click();
  const key = await page.getByTestId("ai-token-value").inputValue();
  await page.getByTestId("assistant-address").getByText(/\/api\/mcp$/).waitFor();
  await shot("57-ai-seat-mobile");
  const asSeat = await fetch(`${origin}/api/trips/${trip.id}`, { headers: { Authorization: `Bearer ${key}` } });
  assert.equal(asSeat.status, 200, "the seat reads the trip");
  assert.equal((await asSeat.json()).title, "Kyoto weekend");
  const photos = await fetch(`${origin}/api/trips/${trip.id}/photos`, { headers: { Authorization: `Bearer ${key}` } });
  assert.equal(photos.status, 403, "but not its photos");
  await page.getByRole("button", { name: "Done, hide the key" }).click();
  await page.getByTestId("ai-seat").filter({ hasText: "Trip assistant" }).waitFor();

  step("invitations and users: a member invited with a QR code, then given the paid search");
  await page.goto(`${origin}/devices`);
  await page.getByLabel("Their name (optional)").fill("Mika");
  await page.getByRole("button", { name: "Make an invitation" }).click();
  await page.getByRole("img", { name: /QR code of: Invitation for Mika/ }).waitFor();
  await page.goto(`${origin}/users`);
  const mika = page.getByTestId("user").filter({ hasText: "Mika" });
  await mika.getByText("May use paid search").click();
  await waitFor(async () => (await api("/api/users")).data.find((u) => u.name === "Mika")?.allow_paid_api === true, "the paid-search flag stored");

  step("workspace settings: the name and the Google key's tail only");
  await page.goto(`${origin}/workspace`);
  await page.getByLabel("Workspace name").fill("Family server");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("status").getByText("The name was saved.").waitFor();
  await page.getByLabel("New key").fill("AIzaSyTEST-key-0123456789abcdefWXYZ");
  await page.getByRole("button", { name: "Save key" }).click();
  await page.getByTestId("google-key").getByText("A key is set, ending in WXYZ.").waitFor();
  assert.ok(!(await page.content()).includes("AIzaSyTEST"), "the key itself is never shown again");
  await page.getByRole("button", { name: "Remove key" }).click();
  await page.getByTestId("google-key").getByText(/No key is set/).waitFor();
  assert.equal((await api("/api/admin/settings")).workspace_name, "Family server");

  step("workspace status: the address, the tunnel, the version, and a binding code while the hub waits");
  const status = await api("/api/admin/status");
  assert.deepEqual(Object.keys(status), ["version", "public_url", "tunnel", "binding"]);
  assert.deepEqual([status.public_url, status.tunnel.state, status.binding], [origin, "disabled", null]);
  await page.getByTestId("public-url").getByText(origin).waitFor();
  await page.getByTestId("version").getByText(`Running ${status.version}`).waitFor();
  assert.equal(await page.getByTestId("binding").count(), 0, "no binding code while none is pending");
  // A pending binding as the server reports it (the server side is tested against a stand-in hub).
  const pending = { ...status, tunnel: { state: "connecting" }, binding: { user_code: "WXYZ-1234", verification_uri: "http://127.0.0.1:9/device", expires_at: "2026-12-18T05:00:00Z" } };
  await page.route("**/api/admin/status", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(pending) }));
  for (const [width, height, label] of [[360, 740, "phone"], [1280, 860, "desktop"]]) {
    await page.setViewportSize({ width, height });
    await page.goto(`${origin}/workspace`);
    const binding = page.getByTestId("binding");
    await binding.getByText("WXYZ-1234").waitFor();
    await binding.getByRole("link", { name: "http://127.0.0.1:9/device" }).waitFor();
    await binding.getByText(/valid until Dec 18, 2026/).waitFor();
    await page.getByTestId("tunnel-state").getByText("connecting").waitFor();
    await shot(`62-workspace-binding-${label}`);
  }
  await checkA11y("workspace-binding");
  await page.unroute("**/api/admin/status");
  await page.setViewportSize({ width: 360, height: 740 });

  step("every new page, in three languages, at phone and desktop width, with the accessibility check");
  const pages = [
    ["people", "/people"],
    ["groups", "/groups"],
    ["group", new URL(groupUrl).pathname],
    ["members", `/trips/${trip.id}/members`],
    ["devices", "/devices"],
    ["ai", "/ai"],
    ["users", "/users"],
    ["workspace", "/workspace"],
    ["offline", "/offline"],
  ];
  await ctx.shootEach(pages, "60", (name) => checkA11y(name));
  for (const lang of ["zh-TW", "ja"]) {
    await page.evaluate((l) => localStorage.setItem("wandeloom.lang", l), lang);
    for (const [name, path] of [["people", "/people"], ["members", `/trips/${trip.id}/members`]]) {
      await page.goto(`${origin}${path}`);
      await page.locator("main h1").first().waitFor();
      await page.waitForLoadState("networkidle");
      await shot(`61-${name}-${lang}`);
    }
  }
  await page.evaluate(() => localStorage.setItem("wandeloom.lang", "en"));
  await page.setViewportSize({ width: 360, height: 740 });

  step("the earlier parts' pages pass the accessibility check too");
  for (const [name, path] of [["trips", "/"], ["itinerary", `/trips/${trip.id}`], ["timeline", `/trips/${trip.id}/timeline`], ["places", "/places"], ["settings", "/settings"], ["todos", `/trips/${trip.id}/todos`], ["albums", "/albums"], ["inbox", "/inbox"]]) {
    await page.goto(`${origin}${path}`);
    await page.locator("main h1").first().waitFor();
    await page.waitForLoadState("networkidle");
    await checkA11y(name);
  }
  step(`axe-core: ${axeRuns.pages} pages, ${axeRuns.rules} rule checks, ${axeRuns.minor} minor findings`);
  assert.ok(axeRuns.pages > 10 && axeRuns.rules > axeRuns.pages * 10, "axe-core ran");
  assert.deepEqual(problems, [], "no serious or critical accessibility violation");
  void context;
}
