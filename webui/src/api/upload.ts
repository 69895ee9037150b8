// A multipart upload with progress. fetch() reports no upload progress, so this one call goes
// through XMLHttpRequest; failures become the same ApiError values as every other call.
import { ApiError, NETWORK_ERROR, type ApiClient } from "./client";

export type Progress = (sent: number, total: number) => void;

export function uploadFile<T>(c: ApiClient, path: string, file: Blob, name: string, fields: Record<string, string> = {}, onProgress?: Progress, signal?: AbortSignal): Promise<T> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", c.url(path));
    if (c.target.token) xhr.setRequestHeader("Authorization", `Bearer ${c.target.token}`);
    xhr.setRequestHeader("Accept", "application/json");
    xhr.upload.onprogress = (e) => onProgress?.(e.loaded, e.lengthComputable ? e.total : file.size);
    xhr.onerror = () => reject(new ApiError(NETWORK_ERROR, "NETWORK", "upload failed"));
    xhr.onabort = () => reject(new ApiError(NETWORK_ERROR, "ABORTED", "upload cancelled"));
    xhr.onload = () => {
      let body: Record<string, unknown> = {};
      try {
        body = xhr.responseText ? JSON.parse(xhr.responseText) : {};
      } catch {
        body = {};
      }
      if (xhr.status >= 200 && xhr.status < 300) return resolve(body as T);
      const message = typeof body.error === "string" ? body.error : xhr.statusText;
      reject(new ApiError(xhr.status, typeof body.code === "string" ? body.code : `HTTP_${xhr.status}`, message, body));
    };
    signal?.addEventListener("abort", () => xhr.abort());
    const form = new FormData();
    for (const [k, v] of Object.entries(fields)) form.append(k, v);
    form.append("file", file, name);
    xhr.send(form);
  });
}

/** Downloads an authorised file and hands it to the browser as a saved file. */
export async function downloadFile(c: ApiClient, path: string, fallbackName: string): Promise<void> {
  const res = await fetch(c.url(path), { headers: c.target.token ? { Authorization: `Bearer ${c.target.token}` } : {} }).catch((e) => {
    throw new ApiError(NETWORK_ERROR, "NETWORK", String(e));
  });
  if (!res.ok) {
    const body = (await res.json().catch(() => ({}))) as Record<string, unknown>;
    throw new ApiError(res.status, typeof body.code === "string" ? body.code : `HTTP_${res.status}`, typeof body.error === "string" ? body.error : res.statusText, body);
  }
  const name = /filename\*?=(?:UTF-8'')?"?([^";]+)"?/i.exec(res.headers.get("Content-Disposition") ?? "")?.[1];
  const url = URL.createObjectURL(await res.blob());
  const a = document.createElement("a");
  a.href = url;
  a.download = name ? decodeURIComponent(name) : fallbackName;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
