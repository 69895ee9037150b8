import { useMemo, useState } from "preact/hooks";
import { decodeOffer, findOfferParam, OfferError, offerExpired, type PairingOffer } from "../api/offer";
import { defaultDeviceName, pairDevice } from "../api/pair";
import { rememberDevice } from "../api/this-device";
import { Link, useApp } from "../app-context";
import { knownError } from "../lib/knownErrors";
import { ErrorNote } from "../components/ErrorNote";
import { useI18n, type MessageKey } from "../i18n";

export function PairPage() {
  const { t, date } = useI18n();
  const { book, serversChanged, navigate } = useApp();
  const parsed = useMemo((): { offer?: PairingOffer; problem?: string } => {
    try {
      return { offer: decodeOffer(findOfferParam(location.hash), location.origin) };
    } catch (e) {
      return { problem: e instanceof OfferError ? e.problem : "undecodable" };
    }
  }, []);
  const [deviceName, setDeviceName] = useState(() => defaultDeviceName(navigator.userAgent));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);

  if (!parsed.offer) {
    return (
      <section class="page narrow">
        <h1>{t("pair.title")}</h1>
        <p class="error-note" role="alert">
          {t(`pair.problem.${parsed.problem}` as MessageKey)}
        </p>
        <p class="muted">{t("pair.askForLink")}</p>
      </section>
    );
  }
  const offer = parsed.offer;
  const expired = offerExpired(offer);

  async function submit(e: Event) {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await rememberDevice(await pairDevice(offer, deviceName.trim(), localStorage, book), deviceName, book);
      // The code must not stay in the address bar or the history.
      history.replaceState(null, "", "/pair");
      serversChanged();
      navigate("/", true);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  }

  return (
    <section class="page narrow">
      <h1>{t("pair.title")}</h1>
      <div class="card">
        <p>{t("pair.intro", { name: offer.name || offer.base_url })}</p>
        <dl class="facts">
          <dt>{t("pair.server")}</dt>
          <dd class="long-text">{offer.base_url}</dd>
          <dt>{t("pair.expires")}</dt>
          <dd>{date(offer.expires_at.slice(0, 10))}</dd>
        </dl>
        {(expired || knownError(error)?.key === "pair.usedOrExpired") && (
          <div class="error-note" role="alert">
            <p>{expired ? t("pair.expired") : t("pair.usedOrExpired")}</p>
            <p>{t("pair.whatNow")}</p>
            {book.list().length > 0 && (
              <Link href="/" class="button">
                {t("pair.openApp")}
              </Link>
            )}
          </div>
        )}
        <form onSubmit={submit} class="form">
          <label>
            <span>{t("pair.deviceName")}</span>
            <input value={deviceName} maxLength={80} onInput={(e) => setDeviceName((e.target as HTMLInputElement).value)} />
          </label>
          {knownError(error)?.key !== "pair.usedOrExpired" && <ErrorNote error={error} />}
          <button class="primary" type="submit" disabled={busy || expired}>
            {busy ? t("pair.pairing") : t("pair.submit")}
          </button>
        </form>
      </div>
    </section>
  );
}
