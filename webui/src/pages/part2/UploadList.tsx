import { useI18n, type MessageKey } from "../../i18n";
import type { UploadItem } from "../../lib/uploadQueue";

export function UploadList({ items, onRetry, onClear }: { items: UploadItem[]; onRetry: (id: number) => void; onClear: () => void }) {
  const { t } = useI18n();
  if (items.length === 0) return null;
  const finished = items.some((it) => it.state === "done" || it.state === "failed");
  return (
    <div class="upload-list">
      <ul class="rows" aria-live="polite">
        {items.map((it) => (
          <li class={`row upload ${it.state}`} data-testid="upload" data-state={it.state}>
            <div class="grow">
              <span class="upload-name">{it.file.name}</span>
              {it.state === "sending" || it.state === "queued" ? (
                <progress max={it.total || 1} value={it.sent} aria-label={t("upload.progress", { name: it.file.name })} />
              ) : it.state === "done" ? (
                <span class="chip ok">{t("upload.done")}</span>
              ) : (
                <span class="error-text">{t(`upload.${it.failure ?? "other"}` as MessageKey)}</span>
              )}
            </div>
            {it.state === "failed" && it.failure !== "tooLarge" && it.failure !== "unsupported" && (
              <button type="button" class="small-btn" onClick={() => onRetry(it.id)}>
                {t("upload.retry")}
              </button>
            )}
          </li>
        ))}
      </ul>
      {finished && (
        <button type="button" class="link-btn small" onClick={onClear}>
          {t("upload.clear")}
        </button>
      )}
    </div>
  );
}
