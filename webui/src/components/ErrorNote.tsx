import { useEffect, useRef } from "preact/hooks";
import { ApiError, NETWORK_ERROR } from "../api/client";
import { useI18n, type I18n } from "../i18n";
import { fieldErrorKey, knownError } from "../lib/knownErrors";

/** Says in words what went wrong, with the server's own message as the detail. */
export function explainError(i18n: I18n, error: unknown): string {
  const { t } = i18n;
  const known = knownError(error);
  if (known) return t(known.key);
  if (error instanceof ApiError) {
    if (error.status === NETWORK_ERROR) return t("error.network");
    if (error.status === 401) return t("error.unauthorized");
    if (error.status === 403) return t("error.forbidden", { message: error.message });
    if (error.status === 404) return t("error.notFound", { message: error.message });
    if (error.status === 429) return t("error.tooMany");
    if (error.status >= 500) return t("error.server", { status: error.status, message: error.message });
    return t("error.refused", { status: error.status, message: error.message });
  }
  return t("error.unexpected", { message: error instanceof Error ? error.message : String(error) });
}

export function ErrorNote({ error }: { error: unknown }) {
  const i18n = useI18n();
  const note = useRef<HTMLParagraphElement>(null);
  // A refusal may appear away from the button that caused it: bring it into view.
  useEffect(() => {
    if (error) note.current?.scrollIntoView?.({ block: "nearest" });
  }, [error]);
  if (!error) return null;
  return (
    <p class="error-note" role="alert" ref={note}>
      {explainError(i18n, error)}
    </p>
  );
}

/** A refusal about one field, under its input; says nothing for other errors. */
export function FieldError({ error, field }: { error: unknown; field: string }) {
  const { t } = useI18n();
  const key = fieldErrorKey(error, field);
  if (!key) return null;
  return (
    <span class="field-error" role="alert">
      {t(key)}
    </span>
  );
}
