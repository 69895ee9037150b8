// Pieces the people, sharing and administration pages share: a link with its QR code and a
// copy button, a two-step confirmation, the signed-in person's account.
import type { ComponentChildren } from "preact";
import { useMemo, useState } from "preact/hooks";
import { me, type OfferAnswer, type User } from "../../api/people";
import { useApp } from "../../app-context";
import { Icon } from "../../components/Icon";
import { useLoad } from "../../components/useLoad";
import { useI18n, type I18n } from "../../i18n";
import { encodeQr, qrPath } from "../../qr/encode";

export function QrCode({ text, label, size = 200 }: { text: string; label: string; size?: number }) {
  const qr = useMemo(() => encodeQr(text), [text]);
  const side = qr.size + 8;
  return (
    <svg class="qr" role="img" aria-label={label} width={size} height={size} viewBox={`0 0 ${side} ${side}`} shape-rendering="crispEdges">
      <rect width={side} height={side} fill="#fff" />
      <path d={qrPath(qr)} fill="#000" />
    </svg>
  );
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Plain http pages on the LAN have no clipboard API; the old way still works there.
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.append(area);
    area.select();
    const ok = document.execCommand("copy");
    area.remove();
    return ok;
  }
}

export function CopyButton({ text, label }: { text: string; label: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      onClick={async () => {
        setCopied(await copyText(text));
        setTimeout(() => setCopied(false), 2500);
      }}
    >
      <Icon name={copied ? "check" : "copy"} size={16} /> {copied ? t("people.copied") : label}
    </button>
  );
}

/** A one-time link as text, a copy button and a QR code, with its expiry. */
export function OfferCard({ offer, title, hint }: { offer: OfferAnswer; title: string; hint?: string }) {
  const { t, when } = useI18n();
  return (
    <div class="offer card" data-testid="offer">
      <h3>{title}</h3>
      {hint && <p class="muted small">{hint}</p>}
      <div class="offer-body">
        <QrCode text={offer.url2} label={t("people.qrOf", { what: title })} />
        <div class="grow offer-text">
          <label class="form-label">
            <span>{t("people.link")}</span>
            <input readOnly value={offer.url2} onFocus={(e) => (e.target as HTMLInputElement).select()} data-testid="offer-link" />
          </label>
          <div class="actions">
            <CopyButton text={offer.url2} label={t("people.copyLink")} />
          </div>
          <p class="muted small">{t("people.validUntil", { when: when(offer.offer2.expires_at) })}</p>
          <p class="muted small">{t("people.onceOnly")}</p>
        </div>
      </div>
    </div>
  );
}

/** The address a person gave, or "" for the placeholders the server makes for people who have none. */
export const realEmail = (email: string | null | undefined): string => (email && !/\.wandeloom\.invalid$/i.test(email) ? email : "");

/** What a person is called on the pages: their name, else their e-mail, never a placeholder address. */
export function personLabel(t: I18n["t"], p: { name?: string | null; email?: string | null }): string {
  if (p.name) return p.name;
  if (p.email?.toLowerCase() === "owner@local.wandeloom.invalid") return t("people.serverOwner");
  return realEmail(p.email) || t("members.unnamed");
}

/** A button that asks once more, in place, before doing something that cannot be undone. */
export function ConfirmButton(props: { label: string; confirm: string; onConfirm: () => void; disabled?: boolean; icon?: boolean; small?: boolean; children?: ComponentChildren }) {
  const { t } = useI18n();
  const [asking, setAsking] = useState(false);
  if (asking) {
    return (
      <span class="confirm" role="group" aria-label={props.label}>
        <button type="button" class="danger" onClick={() => (setAsking(false), props.onConfirm())}>
          {props.confirm}
        </button>
        <button type="button" class="ghost" onClick={() => setAsking(false)}>
          {t("people.cancel")}
        </button>
      </span>
    );
  }
  return props.icon ? (
    <button type="button" class="icon-btn" aria-label={props.label} title={props.label} disabled={props.disabled} onClick={() => setAsking(true)}>
      <Icon name="trash" />
    </button>
  ) : (
    <button type="button" class={props.small ? "small-btn ghost" : "ghost"} disabled={props.disabled} onClick={() => setAsking(true)}>
      {props.children ?? props.label}
    </button>
  );
}

/** The signed-in person's account (role, name), read once per page. */
export function useMe(): User | null {
  const { client } = useApp();
  const loaded = useLoad(() => me(client!), [client]);
  return loaded.data;
}

export function PageHead({ title, back }: { title: string; back?: string }) {
  const { t } = useI18n();
  const { navigate } = useApp();
  return (
    <div class="page-head">
      {back && (
        <a href={back} class="icon-btn" aria-label={t("common.back")} onClick={(e) => (e.preventDefault(), navigate(back))}>
          <Icon name="back" />
        </a>
      )}
      <h1>{title}</h1>
    </div>
  );
}

/** "3 minutes ago" in the page's language. */
export function useAgo() {
  const { lang } = useI18n();
  return (iso: string | undefined | null) => {
    if (!iso) return "";
    const s = (new Date(iso).getTime() - Date.now()) / 1000;
    const rtf = new Intl.RelativeTimeFormat(lang, { numeric: "auto" });
    const abs = Math.abs(s);
    if (abs < 60) return rtf.format(Math.round(s), "second");
    if (abs < 3600) return rtf.format(Math.round(s / 60), "minute");
    if (abs < 86400) return rtf.format(Math.round(s / 3600), "hour");
    return rtf.format(Math.round(s / 86400), "day");
  };
}

/** Runs a page's action: the last failure is kept to show, and `after` runs either way (a reload). */
export function useAction(after?: () => void) {
  const [error, setError] = useState<unknown>(null);
  const act = async (fn: () => Promise<unknown>) => {
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(e);
    } finally {
      after?.();
    }
  };
  return { error, setError, act };
}
