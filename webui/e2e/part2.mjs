// Photos placed by their GPS on the timeline, the viewer, a video that plays, an album, a
// to-do with a reminder and an assignee, push through a loopback stand-in push service, a
// shared link turned into a place from the inbox, a matching event added to the trip, the
// calendar download and an import, and every new page at phone and desktop width.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createECDH, randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { step, waitFor } from "./harness.mjs";

const work = mkdtempSync(join(tmpdir(), "wandeloom-e2e-media-"));
const CONVERT = existsSync("/usr/bin/convert") ? "/usr/bin/convert" : "convert";

// A loopback stand-in of a browser push service: it records what the server delivers.
const pushed = [];
const pushService = createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    pushed.push({ path: req.url, headers: req.headers, body: Buffer.concat(chunks) });
    res.writeHead(201).end();
  });
});
await new Promise((ok) => pushService.listen(0, "127.0.0.1", ok));
const pushEndpoint = `http://127.0.0.1:${pushService.address().port}/push/e2e-device`;

/** The server may deliver to the loopback stand-in only when told that private addresses are fine. */
export async function prepare() {
  return { WANDELOOM_FETCH_ALLOW_PRIVATE: "1" };
}

export async function cleanup() {
  pushService.close();
  rmSync(work, { recursive: true, force: true });
}

/** A JPEG made by ImageMagick, with GPS and a capture time written by exiftool when given. */
function photo(name, colour, gps) {
  const path = join(work, name);
  execFileSync(CONVERT, ["-size", "640x480", `xc:${colour}`, "-fill", "white", "-draw", "circle 320,240 320,120", path]);
  const tags = ["-overwrite_original", "-DateTimeOriginal=2026:05:01 10:00:00"];
  if (gps) tags.push(`-GPSLatitude=${gps[0]}`, "-GPSLatitudeRef=N", `-GPSLongitude=${gps[1]}`, "-GPSLongitudeRef=E");
  execFileSync("exiftool", [...tags, path], { stdio: "ignore" });
  return path;
}

export async function run(ctx) {
  const { page, origin, shot, api } = ctx;
  await page.setViewportSize({ width: 360, height: 740 });
  await page.goto(`${origin}/`);
  await page.evaluate(() => localStorage.setItem("wandeloom.lang", "en"));

  step("part two: a trip with two stops, made through the API");
  const groups = (await api("/api/groups")).data;
  const groupId = groups.length ? groups[0].id : (await api("/api/groups", { method: "POST", body: { name: "Family" } })).id;
  const trip = await api("/api/trips", { method: "POST", body: { title: "Taipei photo walk", destination: "Taipei", start_date: "2026-05-01", end_date: "2026-05-03", status: "planning", group_id: groupId } });
  const place = (name, lat, lng) => api("/api/places", { method: "POST", body: { name, lat, lng, category: "attraction", country: "Taiwan", city: "Taipei", group_id: groupId } });
  const elephant = await place("Elephant Mountain", 25.0273, 121.5707);
  const temple = await place("Longshan Temple", 25.0372, 121.4999);
  await api(`/api/trips/${trip.id}/places`, { method: "POST", body: { place_id: elephant.id, day_number: 1, order: 0 } });
  await api(`/api/trips/${trip.id}/places`, { method: "POST", body: { place_id: temple.id, day_number: 2, order: 0 } });

  step("upload three photos at once: two with GPS near the stops, one without");
  const files = [photo("elephant.jpg", "#2a7", [25.0275, 121.5709]), photo("temple.jpg", "#a52", [25.0373, 121.5001]), photo("nogps.jpg", "#36a", null)];
  await page.goto(`${origin}/trips/${trip.id}`);
  await page.getByRole("link", { name: "Photos" }).click();
  await page.getByRole("heading", { name: "Photos" }).waitFor();
  await page.getByTestId("photo-files").setInputFiles(files);
  await waitFor(async () => (await page.locator('[data-testid=upload][data-state=done]').count()) === 3, "three uploads done");
  await page.getByTestId(`photos-${elephant.id}`).getByTestId("photo").waitFor();
  await page.getByTestId(`photos-${temple.id}`).getByTestId("photo").waitFor();
  await page.getByTestId("photos-unplaced").getByTestId("photo").waitFor();
  await shot("20-photos-mobile");

  step("a file that is not a photo is refused with a reason, not sent");
  writeFileSync(join(work, "notes.txt"), "not a photo");
  await page.getByTestId("photo-files").setInputFiles([join(work, "notes.txt")]);
  await page.getByText("Not a photo or video this app can use.").waitFor();

  step("the timeline shows two photos under their stops and the third unplaced");
  await page.goto(`${origin}/trips/${trip.id}/timeline`);
  const under = (name) => page.locator(`[data-testid=tl-stop][data-stop-name="${name}"]`).getByTestId("tl-photo");
  await waitFor(async () => (await under("Elephant Mountain").count()) === 1 && (await under("Longshan Temple").count()) === 1, "a photo under each stop");
  assert.equal(await page.getByTestId("tl-unplaced").getByTestId("tl-photo").count(), 1);
  await shot("21-timeline-photos-mobile", false);

  step("the viewer: open the unplaced photo, re-link it to a stop, arrow keys move on");
  await page.goto(`${origin}/trips/${trip.id}/photos`);
  await page.getByTestId("photos-unplaced").getByTestId("photo").click();
  const viewer = page.getByRole("dialog", { name: "Photo" });
  await viewer.getByTestId("landed").getByText("Not at a stop").waitFor();
  await shot("22-viewer-mobile", false);
  await viewer.getByLabel("Stop or place").selectOption({ label: "Day 2 · Longshan Temple" });
  await viewer.getByText("Moved.").waitFor();
  const photos = (await api(`/api/trips/${trip.id}/photos?limit=50`)).data;
  assert.equal(photos.filter((p) => p.place_id === temple.id).length, 2, "the re-linked photo is at the temple");
  await viewer.getByRole("button", { name: "Show original" }).click();
  await page.keyboard.press("ArrowLeft");
  await viewer.getByText(/of 3/).waitFor();
  await viewer.getByRole("button", { name: "Close" }).click();

  step("a video recorded in the page uploads and plays in the viewer");
  const webm = await page.evaluate(async () => {
    const canvas = Object.assign(document.createElement("canvas"), { width: 160, height: 120 });
    const g = canvas.getContext("2d");
    const rec = new MediaRecorder(canvas.captureStream(15), { mimeType: "video/webm" });
    const parts = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    const stopped = new Promise((ok) => (rec.onstop = ok));
    rec.start(100);
    for (let i = 0; i < 30; i++) {
      g.fillStyle = `hsl(${i * 12} 70% 50%)`;
      g.fillRect(0, 0, 160, 120);
      await new Promise((r) => setTimeout(r, 66));
    }
    rec.stop();
    await stopped;
    const buf = new Uint8Array(await new Blob(parts, { type: "video/webm" }).arrayBuffer());
    let s = "";
    for (const b of buf) s += String.fromCharCode(b);
    return btoa(s);
  });
  const clip = join(work, "clip.webm");
  writeFileSync(clip, Buffer.from(webm, "base64"));
  await page.getByTestId("photo-files").setInputFiles([clip]);
  await waitFor(async () => (await page.locator('[data-testid=upload][data-state=done]').count()) === 1, "the video uploaded");
  await page.getByRole("button", { name: "Play video" }).click();
  const video = page.getByRole("dialog", { name: "Photo" }).getByTestId("video");
  await video.evaluate((v) => ((v.muted = true), v.play()));
  await waitFor(() => video.evaluate((v) => v.currentTime > 0.3), "the video to play");
  await shot("23-video-mobile", false);
  await page.keyboard.press("Escape");

  step("an album: create it, add a photo from the trip, see it counted");
  await page.getByRole("link", { name: "Albums" }).click();
  await page.getByRole("heading", { name: "Albums" }).waitFor();
  await shot("24-albums-empty-mobile", false);
  await page.getByRole("button", { name: "New album" }).click();
  await page.getByRole("dialog").getByLabel("Title").fill("Best of Taipei");
  await page.getByRole("dialog").getByRole("button", { name: "Save" }).click();
  await page.getByRole("link", { name: /Best of Taipei/ }).click();
  await page.getByRole("button", { name: "Add photos from a trip" }).click();
  await page.getByRole("dialog").getByLabel("Trip").selectOption({ label: "Taipei photo walk" });
  const firstPhoto = page.getByRole("dialog").locator("label.thumb:has(img)").first();
  await firstPhoto.click();
  assert.ok(await firstPhoto.getByTestId("pick-photo").isChecked(), "a tap on the thumbnail picks it");
  await page.getByRole("dialog").getByRole("button", { name: "Add 1 photo" }).click();
  await page.getByTestId("photo").first().waitFor();
  await page.getByRole("combobox", { name: "Link a trip…" }).selectOption({ label: "Taipei photo walk" });
  await page.getByRole("link", { name: "Taipei photo walk" }).waitFor();
  await shot("25-album-mobile");
  await page.getByRole("link", { name: "Back" }).click();
  await page.getByText("1 photo", { exact: true }).waitFor();
  await page.getByRole("link", { name: /Best of Taipei/ }).locator(".cover img").waitFor();

  step("a to-do with a reminder and an assignee, ticked off");
  const mei = await api(`/api/trips/${trip.id}/members`, { method: "POST", body: { email: "mei@example.test", role: "editor" } });
  assert.ok(mei.user_id, "the member was invited");
  await page.goto(`${origin}/trips/${trip.id}/todos`);
  await page.getByRole("heading", { name: "To-dos" }).waitFor();
  await shot("26-todos-empty-mobile", false);
  await page.getByRole("button", { name: "New to-do" }).click();
  const todoDialog = page.getByRole("dialog", { name: "New to-do" });
  await todoDialog.getByLabel("What").fill("Book the ferry");
  await todoDialog.getByLabel("Remind at").fill("2026-04-30T09:00");
  await todoDialog.getByLabel("Repeat the reminder").selectOption({ label: "every hour" });
  await todoDialog.getByLabel("mei@example.test").check();
  await shot("27-todo-dialog-mobile", false);
  await todoDialog.getByRole("button", { name: "Save" }).click();
  const todo = page.getByTestId("todo").filter({ hasText: "Book the ferry" });
  await todo.waitFor();
  const stored = (await api(`/api/trips/${trip.id}/todos`)).data[0];
  assert.equal(Date.parse(stored.remind_at), Date.parse("2026-04-30T01:00:00Z"), "09:00 in Taipei is stored as 01:00 UTC");
  assert.equal(stored.remind_interval_minutes, 60);
  assert.deepEqual(stored.assignees.map((a) => a.user_id), [mei.user_id], "the invited member is assigned");
  await todo.getByRole("checkbox").check();
  await todo.locator(".chip.ok").getByText("Me").waitFor();
  const ticked = (await api(`/api/trips/${trip.id}/todos`)).data[0];
  assert.equal(ticked.assignees.length, 2, "ticking it off made me an assignee too");
  assert.ok(!ticked.assignees.find((a) => a.user_id === mei.user_id).done_at, "the member has not ticked it yet");
  await shot("28-todos-mobile", false);

  step("notifications: subscribe through the page's code path and get the test at the stand-in push service");
  // Headless Chromium has no push service of its own offline: the browser's subscribe is
  // replaced by one that answers a real P-256 key pair and the loopback endpoint.
  const ecdh = createECDH("prime256v1");
  ecdh.generateKeys();
  const keys = { p256dh: ecdh.getPublicKey().toString("base64url"), auth: randomBytes(16).toString("base64url") };
  await ctx.context.grantPermissions(["notifications"], { origin });
  await page.evaluate(
    ([endpoint, keys]) => {
      let current = null;
      const fake = { endpoint, toJSON: () => ({ endpoint, keys }), unsubscribe: async () => ((current = null), true) };
      PushManager.prototype.subscribe = async function (opts) {
        if (!(opts.applicationServerKey instanceof Uint8Array) || opts.applicationServerKey.length !== 65) throw new Error("bad VAPID key");
        current = fake;
        return fake;
      };
      PushManager.prototype.getSubscription = async () => current;
    },
    [pushEndpoint, keys],
  );
  await page.getByRole("button", { name: "Turn on notifications" }).click();
  await page.getByRole("button", { name: "Send a test" }).click();
  await page.getByText("Sent. It should arrive in a few seconds.").waitFor();
  const delivery = await waitFor(() => pushed.find((p) => p.path === "/push/e2e-device"), "the test notification at the stand-in push service");
  assert.equal(delivery.headers["content-encoding"], "aes128gcm");
  assert.match(delivery.headers.authorization ?? "", /^vapid t=/);
  assert.ok(delivery.body.length > 21, "an encrypted payload");

  step("share a map link into /share and turn it into a place from the inbox");
  // A loopback address the server cannot open: the position is then read from the link.
  const shared = "http://127.0.0.1:9/maps/place/Fika+Fika/@25.0524,121.5206,17z";
  const shareUrl = `${origin}/share?title=Fika%20Fika&text=${encodeURIComponent("Coffee near the station " + shared)}&url=${encodeURIComponent(shared)}`;
  await page.goto(shareUrl);
  await page.getByText("Saved to your inbox.").waitFor();
  const item = page.getByTestId("inbox-item").filter({ hasText: "Fika Fika" });
  await item.waitFor();
  // The same share address opened again (a reload, a restored tab) files nothing more.
  await page.goto(shareUrl);
  await page.getByText("Saved to your inbox.").waitFor();
  await item.waitFor();
  assert.equal(await item.count(), 1, "the shared link shows once in the inbox");
  assert.equal((await api("/api/inbox?limit=100")).data.filter((i) => i.url === shared).length, 1, "and is filed once");
  await shot("29-inbox-mobile", false);
  await item.getByRole("button", { name: "Make a place" }).click();
  const placeDialog = page.getByRole("dialog");
  await placeDialog.getByRole("button", { name: "Fill in" }).click();
  await placeDialog.getByText("the position was read from the link itself").waitFor();
  assert.equal(await placeDialog.getByLabel("Latitude").inputValue(), "25.0524");
  await placeDialog.getByLabel("Name").fill("Fika Fika Cafe");
  await placeDialog.getByRole("button", { name: "Add to library" }).click();
  const done = page.getByTestId("inbox-item").filter({ hasText: "Fika Fika" });
  await done.getByRole("button", { name: "Rate 4" }).click();
  await done.getByRole("button", { name: "Rate 4", pressed: true }).waitFor();
  const made = (await api("/api/places?q=Fika&limit=5")).data.find((p) => p.name === "Fika Fika Cafe");
  assert.ok(made && Math.abs(made.lat - 25.0524) < 1e-6 && Math.abs(made.lng - 121.5206) < 1e-6, "the place has the link's position");

  step("an event near a stop during the trip, added to the itinerary");
  await api("/api/events", { method: "POST", body: { name: "Night market jazz", venue: "Riverside stage", category: "music", start_time: "2026-05-02T19:30:00+08:00", end_time: "2026-05-02T21:00:00+08:00", lat: 25.0380, lng: 121.5010, source_url: "" } });
  await page.goto(`${origin}/trips/${trip.id}/events`);
  const match = page.getByTestId("event-match").filter({ hasText: "Night market jazz" });
  await match.waitFor();
  await shot("30-trip-events-mobile", false);
  await match.getByRole("button", { name: "Add Night market jazz to the trip" }).click();
  await match.getByText("On day 2").click();
  await page.getByTestId("day-2").getByTestId("stop").filter({ hasText: "Riverside stage" }).waitFor();

  step("download the calendar file");
  await page.getByRole("button", { name: "Download" }).click();
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Calendar (ICS)" }).click()]);
  const ics = readFileSync(await download.path(), "utf8");
  assert.match(ics, /^BEGIN:VCALENDAR/);
  assert.match(download.suggestedFilename(), /\.ics$/);

  step("import the trip's JSON document into a chosen group");
  const doc = await api(`/api/trips/${trip.id}/export`);
  const docPath = join(work, "trip.json");
  writeFileSync(docPath, JSON.stringify(doc));
  await page.goto(`${origin}/`);
  await page.getByRole("button", { name: "Import a trip" }).click();
  await page.getByRole("dialog").getByLabel("Trip file").setInputFiles(docPath);
  await page.getByRole("dialog").getByRole("button", { name: "Import" }).click();
  await page.getByTestId("import-result").getByText(new RegExp(`Imported\\. \\d+ of ${doc.places.length} places`)).waitFor();
  await shot("31-import-mobile", false);
  await page.getByRole("dialog").getByRole("button", { name: "Close" }).click();

  step("every new page at phone and desktop width");
  const pages = [
    ["photos", `/trips/${trip.id}/photos`],
    ["todos", `/trips/${trip.id}/todos`],
    ["trip-events", `/trips/${trip.id}/events`],
    ["events", "/events"],
    ["albums", "/albums"],
    ["inbox", "/inbox"],
    ["itinerary", `/trips/${trip.id}`],
    ["timeline", `/trips/${trip.id}/timeline`],
    ["settings", "/settings"],
  ];
  await ctx.shootEach(pages, "40");
  await page.setViewportSize({ width: 360, height: 740 });

  step("the new pages in Traditional Chinese and Japanese");
  for (const [lang, heading] of [["zh-TW", "待辦"], ["ja", "やること"]]) {
    await page.evaluate((l) => localStorage.setItem("wandeloom.lang", l), lang);
    await page.goto(`${origin}/trips/${trip.id}/todos`);
    await page.getByRole("heading", { name: heading }).waitFor();
    await page.waitForLoadState("networkidle");
    await shot(`41-todos-${lang}`);
    await page.goto(`${origin}/trips/${trip.id}/photos`);
    await page.locator("main h1").waitFor();
    await page.waitForLoadState("networkidle");
    await shot(`41-photos-${lang}`);
  }
  await page.evaluate(() => localStorage.setItem("wandeloom.lang", "en"));
}
