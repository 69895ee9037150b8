import { describe, expect, it } from "vitest";
import { ApiError, NETWORK_ERROR } from "../src/api/client";
import { classify, MAX_UPLOAD_BYTES, precheck, UploadQueue } from "../src/lib/uploadQueue";

const file = (name: string, type: string, size = 10) => {
  const f = new File(["x".repeat(Math.min(size, 64))], name, { type });
  if (size > 64) Object.defineProperty(f, "size", { value: size });
  return f;
};

/** An uploader whose calls the test settles one by one. */
function manual() {
  const calls: { name: string; progress: (s: number, t: number) => void; ok: () => void; fail: (e: unknown) => void }[] = [];
  const upload = (f: File, progress: (s: number, t: number) => void) =>
    new Promise<unknown>((ok, fail) => calls.push({ name: f.name, progress, ok: () => ok({}), fail }));
  return { calls, upload };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("upload queue", () => {
  it.each([
    [file("a.jpg", "image/jpeg"), null],
    [file("clip.mov", "video/quicktime"), null],
    [file("IMG_1.HEIC", ""), null],
    [file("notes.pdf", "application/pdf"), "unsupported"],
    [file("big.mp4", "video/mp4", MAX_UPLOAD_BYTES + 1), "tooLarge"],
  ])("checks %s before sending: %s", (f, failure) => {
    expect(precheck(f)).toBe(failure);
  });

  it.each([
    [new ApiError(413, "HTTP_413", "request body too large"), "tooLarge"],
    [new ApiError(500, "HTTP_500", "photo processing failed"), "processing"],
    [new ApiError(500, "HTTP_500", "video upload failed"), "processing"],
    [new ApiError(NETWORK_ERROR, "NETWORK", "x"), "network"],
    [new ApiError(403, "HTTP_403", "viewers cannot edit this trip"), "other"],
  ])("names the failure %s as %s", (e, failure) => {
    expect(classify(e)).toBe(failure);
  });

  it("sends two at a time, reports progress per file, and lets a failed one be retried", async () => {
    const { calls, upload } = manual();
    const done: string[] = [];
    const q = new UploadQueue(upload, 2, (it) => done.push(it.file.name));
    // Each change hands over a new list, also when nothing is sent (a page compares by identity).
    const before = q.items;
    const seen: unknown[] = [];
    q.subscribe((items) => seen.push(items));
    q.add([file("bad.pdf", "application/pdf")]);
    expect(seen).toHaveLength(1);
    expect(seen[0]).not.toBe(before);
    q.clearFinished();
    q.add([file("1.jpg", "image/jpeg", 100), file("2.jpg", "image/jpeg"), file("3.jpg", "image/jpeg"), file("x.pdf", "application/pdf")]);
    expect(calls.map((c) => c.name)).toEqual(["1.jpg", "2.jpg"]);
    expect(q.items.map((i) => i.state)).toEqual(["sending", "sending", "queued", "failed"]);

    calls[0].progress(40, 100);
    expect(q.items[0]).toMatchObject({ sent: 40, total: 100 });
    calls[1].fail(new ApiError(500, "HTTP_500", "photo processing failed"));
    await flush();
    expect(calls.map((c) => c.name)).toEqual(["1.jpg", "2.jpg", "3.jpg"]);
    expect(q.items[1]).toMatchObject({ state: "failed", failure: "processing" });

    calls[0].ok();
    calls[2].ok();
    await flush();
    expect(done).toEqual(["1.jpg", "3.jpg"]);
    expect(q.busy).toBe(false);

    q.retry(q.items[1].id);
    q.retry(q.items[3].id); // an unsupported file stays failed: sending it again cannot help
    expect(q.items.map((i) => i.state)).toEqual(["done", "sending", "done", "failed"]);
    calls[3].ok();
    await flush();
    expect(done).toEqual(["1.jpg", "3.jpg", "2.jpg"]);
    q.clearFinished();
    expect(q.items).toEqual([]);
  });
});
