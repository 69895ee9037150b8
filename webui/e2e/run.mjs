// End-to-end run of the web client against the real server binary, in headless Chromium.
//   node e2e/run.mjs <server binary> [screenshot folder] [module…]
// Runs the modules in order on one server and one paired browser (all of them when none is
// named): part1 (trips, places, itinerary, timeline), part2, part3.
import assert from "node:assert/strict";
import { join, resolve } from "node:path";
import { start } from "./harness.mjs";

const [binary, shotsArg, ...only] = process.argv.slice(2);
if (!binary) {
  console.error("usage: node e2e/run.mjs <server binary> [screenshot folder] [module…]");
  process.exit(2);
}
const MODULES = ["part1", "part2", "part3"];
const chosen = only.length ? only : MODULES;
const modules = await Promise.all(chosen.map((m) => import(`./${m}.mjs`)));
// A module may need extra server environment (a stand-in service's address) before the start.
const env = {};
for (const m of modules) Object.assign(env, (await m.prepare?.()) ?? {});

let ctx;
try {
  ctx = await start(binary, resolve(shotsArg ?? "e2e-shots"), env);
  for (const m of modules) await m.run(ctx);
  assert.deepEqual(ctx.pageErrors, [], "no script errors on any page");
  const outside = ctx.blocked.filter((u) => !/tile\.openstreetmap\.org/.test(u));
  assert.deepEqual(outside, [], "only map tiles left loopback");
  console.log(`e2e: passed; screenshots in ${ctx.shots}; ${ctx.blocked.length} outside requests stubbed or blocked`);
} catch (e) {
  console.error(`e2e: FAILED: ${e?.stack ?? e}`);
  await ctx?.page?.screenshot({ path: join(ctx.shots, "failure.png"), fullPage: true }).catch(() => {});
  console.error(`--- server log (tail) ---\n${(ctx?.log.text ?? "").split("\n").slice(-30).join("\n")}`);
  process.exitCode = 1;
} finally {
  await ctx?.close();
  for (const m of modules) await m.cleanup?.();
}
