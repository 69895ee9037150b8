// One small fetch wrapper for every API call: bearer token, JSON in and out, and errors
// turned into ApiError values that keep the server's status, code and whole body, so a
// page can explain a refusal (STOPS_OUTSIDE_TRIP, HAS_REFERENCES) instead of swallowing it.

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly body: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

/** Status 0: the server could not be reached at all. */
export const NETWORK_ERROR = 0;

export interface ApiTarget {
  base_url: string;
  token: string;
}

export type Fetch = typeof fetch;

export class ApiClient {
  constructor(
    readonly target: ApiTarget,
    private readonly fetchImpl: Fetch = (...args) => fetch(...args),
  ) {}

  url(path: string): string {
    return this.target.base_url.replace(/\/+$/, "") + path;
  }

  async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (this.target.token) headers.Authorization = `Bearer ${this.target.token}`;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    let res: Response;
    const send = () => this.fetchImpl(this.url(path), { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    try {
      // A read is sent once more when the connection broke: a kept-alive connection that the
      // server closed at the same moment fails without the server having seen the request.
      res = await send().catch((e) => (method === "GET" ? send() : Promise.reject(e)));
    } catch (e) {
      throw new ApiError(NETWORK_ERROR, "NETWORK", e instanceof Error ? e.message : String(e));
    }
    const textBody = res.status === 204 ? "" : await res.text();
    let parsed: unknown = undefined;
    if (textBody) {
      try {
        parsed = JSON.parse(textBody);
      } catch {
        parsed = undefined;
      }
    }
    if (!res.ok) {
      const obj = (parsed && typeof parsed === "object" ? parsed : {}) as Record<string, unknown>;
      const message = typeof obj.error === "string" ? obj.error : textBody.slice(0, 200) || res.statusText;
      const code = typeof obj.code === "string" ? obj.code : `HTTP_${res.status}`;
      throw new ApiError(res.status, code, message, obj);
    }
    return parsed as T;
  }

  get<T>(path: string) {
    return this.request<T>("GET", path);
  }
  post<T>(path: string, body?: unknown) {
    return this.request<T>("POST", path, body ?? {});
  }
  put<T>(path: string, body?: unknown) {
    return this.request<T>("PUT", path, body ?? {});
  }
  del<T = void>(path: string) {
    return this.request<T>("DELETE", path);
  }
}

/** Query string from the non-empty values, in the order given. */
export function query(params: Record<string, string | number | undefined | null>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null || v === "") continue;
    q.set(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : "";
}
