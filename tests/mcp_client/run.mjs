// Drives the server's assistant endpoint with the official client SDK (streamable HTTP
// transport), against the real server binary, on SQLite and, when WANDELOOM_TEST_DATABASE_URL
// names a PostgreSQL server, on a fresh database there too.
//   node tests/mcp_client/run.mjs <server binary>
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const binary = resolve(process.argv[2] ?? "");
if (!existsSync(binary)) {
  console.error("usage: node run.mjs <server binary>");
  process.exit(2);
}

const freePort = () =>
  new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

async function waitFor(check, what, ms = 30000) {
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

async function startServer(databaseUrl) {
  const dataDir = mkdtempSync(join(tmpdir(), "wandeloom-mcp-"));
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const env = {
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
  };
  if (databaseUrl) env.DATABASE_URL = databaseUrl;
  let log = "";
  const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  const stop = () => {
    child.kill("SIGKILL");
    rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    await waitFor(async () => (await fetch(`${origin}/health`)).ok, "the server's /health");
    const invite = join(dataDir, "pairing-invite.txt");
    const link = await waitFor(
      () => existsSync(invite) && readFileSync(invite, "utf8").match(/offer2=(\S+)/)?.[1],
      "pairing-invite.txt",
    );
    const offer = JSON.parse(Buffer.from(link, "base64url").toString("utf8"));
    const paired = await fetch(`${origin}/api/pair`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: offer.code, device_name: "test" }),
    });
    assert.equal(paired.status, 201, await paired.clone().text());
    const pairedBody = await paired.json();
    return { origin, owner: pairedBody.device_token, ownerId: pairedBody.user.id, stop, log: () => log };
  } catch (e) {
    stop();
    console.error(log);
    throw e;
  }
}

async function rest(server, token, method, path, body) {
  const res = await fetch(`${server.origin}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null, headers: res.headers };
}

async function connect(server, token) {
  const client = new Client({ name: "wandeloom-test", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(`${server.origin}/api/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

const structured = (result) => {
  assert.equal(result.isError, false, JSON.stringify(result.content));
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
};
const refusal = (result) => {
  assert.equal(result.isError, true, JSON.stringify(result));
  return result.content[0].text;
};

async function scenario(server) {
  // An owner's group and a trip of two days with three places; another person's group with
  // a trip and a place of its own.
  const mine = await rest(server, server.owner, "POST", "/api/groups", { name: "Kyoto friends" });
  assert.equal(mine.status, 201, JSON.stringify(mine.body));
  const group = mine.body.id;
  const trip = await rest(server, server.owner, "POST", "/api/trips", {
    title: "Kyoto", start_date: "2027-04-01", end_date: "2027-04-02", group_id: group,
  });
  assert.equal(trip.status, 201);
  const tripId = trip.body.id;
  // A group with a trip and a place, which the owner then leaves: another group's, to them.
  const theirGroup = (await rest(server, server.owner, "POST", "/api/groups", { name: "Not yours" })).body.id;
  const theirTrip = (await rest(server, server.owner, "POST", "/api/trips", {
    title: "Theirs", start_date: "2027-05-01", end_date: "2027-05-02", group_id: theirGroup,
  })).body.id;
  const theirPlace = (await rest(server, server.owner, "POST", "/api/places", { group_id: theirGroup, name: "Hidden", lat: 1, lng: 2 })).body.id;
  const left = await rest(server, server.owner, "DELETE", `/api/groups/${theirGroup}/members/${server.ownerId}`);
  assert.equal(left.status, 204);
  assert.ok(theirGroup && theirTrip && theirPlace);

  // The AI seat, issued by the owner's device.
  const seat = await rest(server, server.owner, "POST", "/api/mcp-devices", { name: "Assistant" });
  assert.equal(seat.status, 201);
  const client = await connect(server, seat.body.device_token);
  assert.equal(client.getServerVersion().name, "wandeloom");
  assert.ok(client.getServerCapabilities().tools);

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  for (const n of ["list_trips", "get_itinerary", "search_library", "add_place", "add_stop", "move_stop",
    "set_stop_note", "list_todos", "add_todo", "search_places", "trip_transit"]) assert.ok(names.includes(n), n);
  for (const t of tools) {
    assert.equal(t.inputSchema.type, "object", t.name);
    assert.equal(t.inputSchema.additionalProperties, false, t.name);
    assert.ok(t.description.length > 20, t.name);
  }

  const listed = structured(await client.callTool({ name: "list_trips", arguments: {} }));
  assert.deepEqual(listed.trips.map((t) => t.id), [tripId]);

  const call = async (name, args) => structured(await client.callTool({ name, arguments: args }));
  const market = (await call("add_place", { group_id: group, name: "Nishiki Market", lat: 35.005, lng: 135.765, category: "market" })).place;
  const temple = (await call("add_place", { group_id: group, name: "Kiyomizu-dera", lat: 34.995, lng: 135.785 })).place;
  const found = await call("search_library", { group_id: group, q: "nishiki" });
  assert.deepEqual(found.places.map((p) => p.id), [market.id]);

  const first = (await call("add_stop", { trip_id: tripId, place_id: market.id })).stop;
  assert.equal(first.day_number, 1);
  const idea = (await call("add_stop", { trip_id: tripId, place_id: temple.id, day_number: 0 })).stop;
  assert.equal(idea.day_number, 0);
  const moved = (await call("move_stop", { trip_id: tripId, stop_id: first.id, day_number: 2 })).stop;
  assert.equal(moved.day_number, 2);
  const noted = (await call("set_stop_note", { trip_id: tripId, stop_id: first.id, personal_notes: "go early" })).stop;
  assert.equal(noted.personal_notes, "go early");
  const todo = (await call("add_todo", { trip_id: tripId, title: "Book the tea ceremony", due_at: "2027-03-20T09:00:00+09:00" })).todo;
  assert.equal(todo.title, "Book the tea ceremony");

  // Everything reads back through the REST API, as the group sees it.
  const stops = (await rest(server, server.owner, "GET", `/api/trips/${tripId}/places`)).body.data;
  assert.deepEqual(stops.map((s) => [s.place_name, s.day_number, s.personal_notes]),
    [["Kiyomizu-dera", 0, ""], ["Nishiki Market", 2, "go early"]]);
  const todos = (await rest(server, server.owner, "GET", `/api/trips/${tripId}/todos`)).body.data;
  assert.deepEqual(todos.map((t) => t.id), [todo.id]);
  const restStop = (await rest(server, server.owner, "PUT", `/api/trips/${tripId}/places/${first.id}`, {})).body;
  assert.deepEqual(noted, restStop, "the tool answers the route's own stop object");

  const plan = await call("get_itinerary", { trip_id: tripId });
  assert.equal(plan.trip.id, tripId);
  assert.deepEqual(plan.days.map((d) => [d.day_number, d.date, d.stops.map((s) => s.place_name)]),
    [[1, "2027-04-01", []], [2, "2027-04-02", ["Nishiki Market"]]]);
  assert.deepEqual(plan.shortlist.map((s) => s.place_name), ["Kiyomizu-dera"]);
  assert.deepEqual((await call("list_todos", { trip_id: tripId })).todos.map((t) => t.id), [todo.id]);

  // Refusals: nothing of another group is reached, nothing is written.
  const before = JSON.stringify((await rest(server, server.owner, "GET", `/api/trips/${tripId}/places`)).body);

  const refusals = [
    ["add_stop", { trip_id: tripId, place_id: "not-a-uuid" }, /not found/],
    ["add_stop", { trip_id: tripId, place_id: theirPlace }, /^place not found$/],
    ["add_stop", { trip_id: theirTrip, place_id: market.id }, /^trip not found$/],
    ["get_itinerary", { trip_id: theirTrip }, /^trip not found$/],
    ["list_todos", { trip_id: theirTrip }, /^trip not found$/],
    ["search_library", { group_id: theirGroup }, /^group not found$/],
    ["add_place", { group_id: theirGroup, name: "Sneaky", lat: 1, lng: 1 }, /^group not found$/],
    ["add_stop", { trip_id: tripId, place_id: market.id, day_number: "two" }, /day_number: must be an integer/],
    ["add_stop", { trip_id: tripId, place_id: market.id, colour: "red" }, /colour: is not an argument/],
    ["add_stop", { trip_id: tripId }, /place_id: is required/],
    ["add_stop", { trip_id: tripId, place_id: market.id, day_number: 9 }, /day is outside the trip's dates/],
    ["move_stop", { trip_id: tripId, stop_id: "../../users", day_number: 1 }, /not found/],
    ["get_itinerary", { trip_id: "00000000-0000-4000-8000-000000000000" }, /trip not found/],
    ["add_todo", { trip_id: tripId, title: "" }, /title: must not be empty/],
  ];
  for (const [name, args, expected] of refusals) {
    const text = refusal(await client.callTool({ name, arguments: args }));
    assert.match(text, expected, `${name} ${JSON.stringify(args)}`);
  }
  assert.equal(JSON.stringify((await rest(server, server.owner, "GET", `/api/trips/${tripId}/places`)).body), before);

  // An unknown tool is a protocol error.
  await assert.rejects(client.callTool({ name: "drop_tables", arguments: {} }), /-32602|unknown tool/);

  // search_places needs the paid API: the seat's user is an admin (the owner), who has it;
  // the refusal path is checked with a member's seat in the raw tests.
  await client.close();
}

async function rawCases(server) {
  const seat = (await rest(server, server.owner, "POST", "/api/mcp-devices", {})).body.device_token;
  const post = (headers, body) =>
    fetch(`${server.origin}/api/mcp`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream", ...headers },
      body,
    });
  const init = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize",
    params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "raw", version: "1" } } });
  assert.equal((await post({}, init)).status, 401);
  assert.equal((await post({ Authorization: `Bearer ${seat}`, Origin: "http://evil.example" }, init)).status, 403);
  const ok = await post({ Authorization: `Bearer ${seat}`, Origin: server.origin }, init);
  assert.equal(ok.status, 200);
  assert.equal((await ok.json()).result.protocolVersion, "2025-06-18");
  assert.equal((await fetch(`${server.origin}/api/mcp`, { headers: { Authorization: `Bearer ${seat}` } })).status, 405);
  const info = await (await fetch(`${server.origin}/api/mcp/info`)).json();
  assert.equal(info.endpoint, `${server.origin}/api/mcp`);
}

const runs = [["sqlite", undefined]];
const pgBase = process.env.WANDELOOM_TEST_DATABASE_URL;
if (pgBase) {
  const name = `mcp_${process.pid}_${Date.now()}`;
  execFileSync("psql", [pgBase, "-qc", `CREATE DATABASE ${name}`]);
  const url = new URL(pgBase);
  url.pathname = `/${name}`;
  runs.push(["postgres", url.toString()]);
}
for (const [kind, url] of runs) {
  const server = await startServer(url);
  try {
    await scenario(server);
    await rawCases(server);
    console.log(`mcp client: ${kind} passed`);
  } catch (e) {
    console.error(server.log());
    throw e;
  } finally {
    server.stop();
  }
}
