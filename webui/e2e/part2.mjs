// Part-2 flows. `prepare()` (optional) answers extra server environment; `run(ctx)` gets the
// context of harness.mjs (page, origin, api, shot, …) with a paired browser at phone size.

export async function run(_ctx) {}
