// Trips, places, the itinerary with drag and drop, the timeline, languages, every part-one
// page at phone and desktop width, and the offline shell.
import assert from "node:assert/strict";
import { step, waitFor } from "./harness.mjs";

export async function run(ctx) {
  const { page, origin, link, shot, api, context } = ctx;
  step("create a group and a trip");
  await page.getByRole("link", { name: "新增旅程" }).click();
  await page.getByLabel("群組名稱").fill("家人");
  await page.getByRole("button", { name: "建立群組" }).click();
  await page.locator("select[name=group_id] option", { hasText: "家人" }).waitFor({ state: "attached" });
  await page.getByLabel("名稱").fill("台北三日遊");
  await page.getByLabel("目的地").fill("台北");
  await page.getByLabel("第一天").fill("2026-05-01");
  await page.getByLabel("最後一天").fill("2026-05-03");
  await page.getByRole("button", { name: "建立旅程" }).click();
  await page.getByRole("heading", { name: "台北三日遊" }).waitFor();
  const tripId = new URL(page.url()).pathname.split("/")[2];

  step("add places to the library");
  const places = [
    ["台北101", "attraction", "25.0339", "121.5645"],
    ["國立故宮博物院", "museum", "25.1024", "121.5485"],
    ["士林夜市", "market", "25.0880", "121.5241"],
  ];
  await page.getByRole("link", { name: "地點" }).click();
  for (const [name, category, lat, lng] of places) {
    await page.getByRole("button", { name: "新增地點" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("名稱").fill(name);
    await dialog.getByLabel("類別").selectOption(category);
    await dialog.getByLabel("國家").fill("台灣");
    await dialog.getByLabel("城市").fill("台北");
    await dialog.getByLabel("緯度").fill(lat);
    await dialog.getByLabel("經度").fill(lng);
    await dialog.getByRole("button", { name: "加入地點庫" }).click();
    await page.getByTestId("place").filter({ hasText: name }).waitFor();
  }
  await page.getByRole("status").filter({ hasText: "共 3 個地點" }).waitFor();
  await shot("02-places", false);
  const listed = () => page.getByTestId("place").evaluateAll((els) => els.map((e) => e.dataset.name).join(","));
  await page.getByRole("searchbox", { name: "搜尋地點" }).fill("夜市");
  await waitFor(async () => (await listed()) === "士林夜市", "the search to find the night market alone");
  await page.getByRole("searchbox", { name: "搜尋地點" }).fill("");
  await page.getByRole("status").filter({ hasText: "共 3 個地點" }).waitFor();
  await page.getByRole("combobox", { name: "類別" }).selectOption("museum");
  await waitFor(async () => (await listed()) === "國立故宮博物院", "the category filter to keep the museum alone");
  await page.getByRole("combobox", { name: "類別" }).selectOption("");
  await page.getByRole("status").filter({ hasText: "共 3 個地點" }).waitFor();

  step("a map link on a server without link resolution is explained, not swallowed");
  await page.getByRole("button", { name: "新增地點" }).click();
  await page.getByRole("dialog").getByLabel("地圖連結（選填）").fill("https://maps.example/place/1");
  await page.getByRole("dialog").getByRole("button", { name: "自動填入" }).click();
  await page.getByRole("dialog").getByText(/還不能讀取地圖連結|無法開啟這個連結/).waitFor();
  await page.getByRole("dialog").getByLabel("搜尋 Google 或 OpenStreetMap").fill("鼎泰豐");
  await page.getByRole("dialog").getByRole("button", { name: "搜尋", exact: true }).click();
  await page.getByRole("dialog").getByText(/還不能搜尋外部服務|找不到結果/).waitFor();
  await shot("02c-place-dialog", false);
  await page.getByRole("dialog").getByRole("button", { name: "關閉" }).click();

  step("plan day 1 from the library");
  await page.getByRole("link", { name: "旅程" }).click();
  await page.getByRole("link", { name: /台北三日遊/ }).waitFor();
  await shot("02b-trips", false);
  await page.getByRole("link", { name: /台北三日遊/ }).click();
  await page.getByTestId("day-1").getByRole("button", { name: "加入地點" }).click();
  for (const [name] of places) await page.getByRole("dialog").getByRole("button", { name: `加入 ${name}` }).click();
  await page.getByRole("dialog").getByRole("button", { name: "完成" }).click();
  const day1 = page.getByTestId("day-1").getByTestId("stop");
  await waitFor(async () => (await day1.count()) === 3, "three stops on day 1");

  step("drag a stop to day 2, then reorder day 1 by dragging");
  // Picks a stop card up by its name and drops it at a point of the target, in small steps
  // like a hand would, so the browser's own drag and drop runs.
  const drag = async (source, target, at) => {
    await source.scrollIntoViewIfNeeded();
    const s = await source.locator(".stop-name").boundingBox();
    await page.mouse.move(s.x + 8, s.y + s.height / 2);
    await page.mouse.down();
    await page.mouse.move(s.x + 16, s.y + s.height / 2 + 8, { steps: 4 });
    const t = await target.boundingBox();
    await page.mouse.move(t.x + (at?.x ?? t.width / 2), t.y + (at?.y ?? t.height / 2), { steps: 8 });
    await page.mouse.up();
  };
  // A synthetic drag cannot scroll the page, so both ends must fit on the screen.
  await page.setViewportSize({ width: 360, height: 1600 });
  await drag(page.getByTestId("day-1").getByTestId("stop").filter({ hasText: "士林夜市" }), page.locator('[data-container="day:2"]'));
  await page.getByTestId("day-2").getByTestId("stop").filter({ hasText: "士林夜市" }).waitFor();
  await drag(page.getByTestId("day-1").getByTestId("stop").filter({ hasText: "國立故宮博物院" }), page.getByTestId("day-1").getByTestId("stop").filter({ hasText: "台北101" }), { x: 60, y: 8 });
  await waitFor(async () => (await day1.first().getAttribute("data-stop-name")) === "國立故宮博物院", "the museum first on day 1");
  const rows = (await api(`/api/trips/${tripId}/places`)).data.map((r) => [r.day_number, r.place_name, r.order]);
  assert.deepEqual(rows, [
    [1, "國立故宮博物院", 0],
    [1, "台北101", 1],
    [2, "士林夜市", 0],
  ]);
  await page.setViewportSize({ width: 360, height: 740 });
  await shot("03-itinerary-mobile");

  step("the keyboard controls move a stop too");
  await page.getByRole("button", { name: "將 台北101 上移" }).focus();
  await page.keyboard.press("Enter");
  await waitFor(async () => (await day1.first().getAttribute("data-stop-name")) === "台北101", "101 first again");

  step("a time block, a stop moved into it, notes and the visited mark");
  await page.getByTestId("day-1").getByRole("button", { name: "加入時段" }).click();
  await page.getByRole("dialog").getByLabel("類型").selectOption("lunch");
  await page.getByRole("dialog").getByLabel("開始").fill("12:00");
  await page.getByRole("dialog").getByLabel("結束").fill("13:30");
  await page.getByRole("dialog").getByRole("button", { name: "加入" }).click();
  await page.getByTestId("day-1").locator(".block-head").getByText("午餐", { exact: true }).waitFor();
  await page.getByRole("combobox", { name: "將 台北101 移到" }).selectOption({ label: "第 1 天 · 午餐" });
  await page.locator(".block").getByText("台北101", { exact: true }).waitFor();
  await page.getByRole("button", { name: "國立故宮博物院 的筆記" }).click();
  await page.getByRole("dialog").getByLabel("筆記").fill("早上九點開門，先看翠玉白菜");
  await page.getByRole("dialog").getByRole("button", { name: "儲存" }).click();
  await page.getByText("早上九點開門，先看翠玉白菜").waitFor();
  await page.getByRole("button", { name: "已造訪 國立故宮博物院" }).click();
  await page.locator('[aria-pressed="true"]').waitFor();
  const museum = (await api(`/api/trips/${tripId}/places`)).data.find((r) => r.place_name === "國立故宮博物院");
  assert.ok(museum.visited_at, "the visit is stored");
  const inBlock = (await api(`/api/trips/${tripId}/places`)).data.find((r) => r.place_name === "台北101");
  assert.equal(inBlock.slot_type, "lunch");
  await shot("03b-itinerary-block", true);

  step("timeline with the map");
  await page.getByRole("link", { name: "時間軸與地圖" }).click();
  await page.getByTestId("tl-day-2").getByText("士林夜市").waitFor();
  await waitFor(async () => (await page.locator(".map-pin").count()) === 3, "three map pins");
  assert.ok((await page.locator("path.leaflet-interactive").count()) >= 1, "the route line is drawn");
  await shot("04-timeline-mobile", false);

  step("switch language");
  await page.getByTestId("lang-picker").selectOption("ja");
  await page.getByRole("heading", { name: "1 日目" }).waitFor();
  await shot("04b-timeline-ja", false);
  await page.getByTestId("lang-picker").selectOption("en");
  await page.getByRole("heading", { name: "Day 1" }).waitFor();
  await page.reload();
  await page.getByRole("heading", { name: "Day 2" }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");

  step("desktop layout");
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.getByRole("link", { name: "Back" }).click();
  await page.getByRole("heading", { name: "Shortlist" }).waitFor();
  await shot("05-itinerary-desktop");
  await page.getByRole("link", { name: "Timeline and map" }).click();
  await waitFor(async () => (await page.locator(".map-pin").count()) === 3, "three map pins");
  await shot("06-timeline-desktop", false);

  step("shortening the trip asks before moving stranded stops to the shortlist");
  await page.goto(`${origin}/trips/${tripId}/edit`);
  // The form fills itself when the trip arrives; typing before that would be overwritten.
  await waitFor(async () => (await page.getByLabel("Last day").inputValue()) === "2026-05-03", "the trip in the form");
  await page.getByLabel("Last day").fill("2026-05-01");
  await page.getByRole("button", { name: "Save" }).click();
  const stranded = page.getByRole("dialog", { name: "Days with plans would be removed" });
  await stranded.getByText("士林夜市 (day 2)").waitFor();
  await shot("07-stranded-dialog", false);
  await stranded.getByRole("button", { name: "Move the stops to the shortlist and save" }).click();
  await page.getByTestId("shortlist").getByText("士林夜市", { exact: true }).waitFor();

  step("deleting a place in use explains why it cannot go");
  await page.setViewportSize({ width: 360, height: 740 });
  await page.getByRole("link", { name: "Places" }).click();
  await page.getByRole("button", { name: "Delete 台北101" }).click();
  await page.getByRole("alert").getByText("台北101 cannot be deleted: it is a stop in a trip.", { exact: false }).waitFor();
  await shot("08-places-in-use", false);

  await page.getByRole("link", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Servers" }).waitFor();
  await shot("08b-settings", false);

  step("every page at phone and desktop width");
  const pages = [
    ["trips", "/"],
    ["trip-new", "/trips/new"],
    ["trip-edit", `/trips/${tripId}/edit`],
    ["itinerary", `/trips/${tripId}`],
    ["timeline", `/trips/${tripId}/timeline`],
    ["places", "/places"],
    ["share", "/share?title=Cafe&url=https%3A%2F%2Fexample.test%2Fcafe"],
    ["settings", "/settings"],
    ["pair", link.slice(link.indexOf("/pair"))],
  ];
  for (const [width, height, label] of [[360, 740, "phone"], [1280, 860, "desktop"]]) {
    await page.setViewportSize({ width, height });
    for (const [name, path] of pages) {
      await page.goto(`${origin}${path}`);
      await page.locator("main h1, main h2, [role=dialog] h2").first().waitFor();
      await page.waitForLoadState("networkidle");
      await shot(`10-${name}-${label}`);
    }
  }
  await page.setViewportSize({ width: 360, height: 740 });

  step("reload offline and still see the shell, with the trips kept on this device");
  await page.goto(`${origin}/`);
  await waitFor(() => page.evaluate(() => navigator.serviceWorker.controller !== null), "the service worker to control the page");
  await page.reload();
  await page.getByRole("heading", { name: "Trips" }).waitFor();
  await ctx.context.setOffline(true);
  await page.reload();
  await page.getByRole("link", { name: "Wandeloom" }).waitFor();
  await page.getByTestId("offline-banner").getByText(/^Offline, last synced at/).waitFor();
  await page.getByRole("link", { name: /台北三日遊/ }).waitFor();
  await shot("09-offline", false);
  await ctx.context.setOffline(false);
}
