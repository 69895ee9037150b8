// Renders icons/icon.svg into the PNG icons and favicon.ico under public/, with the
// system's Chromium. Run by hand when the artwork changes; the results are committed, so a
// build needs neither the browser nor this script.
import { readFileSync, writeFileSync } from "node:fs";
import { chromium } from "playwright-core";

const here = new URL("..", import.meta.url).pathname;
const svg = readFileSync(`${here}icons/icon.svg`, "utf8");
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage();

async function render(size, rounded) {
  await page.setViewportSize({ width: size, height: size });
  const radius = rounded ? Math.round(size * 0.2) : 0;
  await page.setContent(
    `<html><body style="margin:0;background:transparent"><div style="width:${size}px;height:${size}px;border-radius:${radius}px;overflow:hidden">${svg.replace("<svg ", `<svg width="${size}" height="${size}" `)}</div></body></html>`,
  );
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}

// ICO with PNG-compressed entries (understood by every current browser).
function ico(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const e = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, e);
    header.writeUInt8(size >= 256 ? 0 : size, e + 1);
    header.writeUInt16LE(1, e + 4);
    header.writeUInt16LE(32, e + 6);
    header.writeUInt32LE(png.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((i) => i.png)]);
}

writeFileSync(`${here}public/icon-192.png`, await render(192, false));
writeFileSync(`${here}public/icon-512.png`, await render(512, false));
const small = [];
for (const size of [16, 32, 48]) small.push({ size, png: await render(size, true) });
writeFileSync(`${here}public/favicon.ico`, ico(small));
await browser.close();
console.log("icons written to public/");
