// A queue of file uploads: a few at a time, progress and an outcome per file, a retry for the
// failed ones. It knows nothing of the page; `upload` does the sending.
import { ApiError, NETWORK_ERROR } from "../api/client";

export type UploadFailure = "tooLarge" | "unsupported" | "processing" | "network" | "other";

export interface UploadItem {
  id: number;
  file: File;
  state: "queued" | "sending" | "done" | "failed";
  sent: number;
  total: number;
  failure?: UploadFailure;
  error?: unknown;
}

export type Uploader = (file: File, onProgress: (sent: number, total: number) => void) => Promise<unknown>;

/** The server's body limit for an upload. */
export const MAX_UPLOAD_BYTES = 100 * 1024 * 1024;

const SUPPORTED = /^(image\/(jpeg|png|gif|webp|heic|heif|avif|tiff)|video\/)/;
const SUPPORTED_NAME = /\.(jpe?g|png|gif|webp|heic|heif|avif|tiff?|mp4|mov|m4v|webm|3gp)$/i;

/** Why an upload failed, in words a person can act on; null when the file may be sent. */
export function precheck(file: { size: number; type: string; name: string }): UploadFailure | null {
  if (file.size > MAX_UPLOAD_BYTES) return "tooLarge";
  if (!SUPPORTED.test(file.type) && !SUPPORTED_NAME.test(file.name)) return "unsupported";
  return null;
}

export function classify(error: unknown): UploadFailure {
  if (!(error instanceof ApiError)) return "other";
  if (error.status === NETWORK_ERROR) return "network";
  if (error.status === 413) return "tooLarge";
  if (error.status === 415) return "unsupported";
  if (error.status === 500 && /processing|video upload/.test(error.message)) return "processing";
  return "other";
}

export class UploadQueue {
  items: UploadItem[] = [];
  private next = 1;
  private listeners = new Set<(items: UploadItem[]) => void>();

  constructor(
    private readonly upload: Uploader,
    private readonly concurrency = 2,
    /** Called after each success, e.g. to reload the grid. */
    private readonly onDone: (item: UploadItem) => void = () => {},
  ) {}

  subscribe(fn: (items: UploadItem[]) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  add(files: Iterable<File>): void {
    // A new list each time: listeners may keep the old one and compare by identity.
    const added: UploadItem[] = [];
    for (const file of files) {
      const failure = precheck(file);
      added.push({ id: this.next++, file, state: failure ? "failed" : "queued", sent: 0, total: file.size, failure: failure ?? undefined });
    }
    this.items = [...this.items, ...added];
    this.changed();
    this.pump();
  }

  retry(id: number): void {
    this.items = this.items.map((it) => (it.id === id && it.state === "failed" && it.failure !== "tooLarge" && it.failure !== "unsupported" ? { ...it, state: "queued", sent: 0, failure: undefined, error: undefined } : it));
    this.changed();
    this.pump();
  }

  /** Forgets the finished items (done ones, and failed ones the person has seen). */
  clearFinished(): void {
    this.items = this.items.filter((it) => it.state === "queued" || it.state === "sending");
    this.changed();
  }

  get busy(): boolean {
    return this.items.some((it) => it.state === "queued" || it.state === "sending");
  }

  private set(id: number, change: Partial<UploadItem>) {
    this.items = this.items.map((it) => (it.id === id ? { ...it, ...change } : it));
    this.changed();
  }

  private changed() {
    for (const fn of this.listeners) fn(this.items);
  }

  private pump() {
    while (this.items.filter((it) => it.state === "sending").length < this.concurrency) {
      const item = this.items.find((it) => it.state === "queued");
      if (!item) return;
      this.set(item.id, { state: "sending" });
      this.upload(item.file, (sent, total) => this.set(item.id, { sent, total }))
        .then(() => {
          this.set(item.id, { state: "done", sent: item.total });
          this.onDone(this.items.find((it) => it.id === item.id)!);
        })
        .catch((error) => this.set(item.id, { state: "failed", failure: classify(error), error }))
        .finally(() => this.pump());
    }
  }
}
