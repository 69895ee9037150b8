#!/usr/bin/env bash
# Builds the web client (webui/) into webui/dist, the folder the server embeds at build time.
# Skips the work when nothing the build reads has changed since the last dist: a hash of the
# client's sources is kept beside the dist (not inside it, so it is not embedded). npm ci runs
# only when the lock file changed since node_modules was installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/webui"

sources_hash() {
  find package.json package-lock.json tsconfig.json vite.config.ts index.html src public icons \
    -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d ' ' -f 1
}

lock_hash="$(sha256sum package-lock.json | cut -d ' ' -f 1)"
if [ ! -d node_modules ] || [ "$(cat node_modules/.wandeloom-lock 2>/dev/null)" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > node_modules/.wandeloom-lock
fi

stamp=.dist-stamp
want="$(sources_hash)"
if [ -f dist/index.html ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  echo "web client unchanged, keeping webui/dist"
  exit 0
fi
rm -f "$stamp"
npm run --silent build
echo "$want" > "$stamp"
