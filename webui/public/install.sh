#!/bin/sh
# Installs the Wandeloom home server (Linux, amd64 or arm64).
#   curl -fsSL <server>/install.sh | sh
# As root it installs into /usr/local (lib/wandeloom, with a link in bin), otherwise into
# ~/.local (WANDELOOM_PREFIX names another). A release folder (what scripts/package writes to dist/release) holds
# wandeloom-linux-<arch>.tar.gz and its .sha256; the archive is only unpacked when its SHA-256
# matches. WANDELOOM_DOWNLOAD_BASE names another folder: an https or http address, or a local
# directory. The default below is the only place the release address is written down.
set -eu

default_base="https://hub.wandeloom.app/download/server/latest"
base="${WANDELOOM_DOWNLOAD_BASE:-$default_base}"
base="${base%/}"

fail() {
  printf 'wandeloom install: %s\n' "$1" >&2
  exit 1
}

[ "$(uname -s)" = "Linux" ] || fail "only Linux is supported by this installer"

case "$(uname -m)" in
  x86_64 | amd64) arch=amd64 ;;
  aarch64 | arm64) arch=arm64 ;;
  *) fail "unsupported architecture: $(uname -m) (amd64 and arm64 are supported)" ;;
esac

if [ -n "${WANDELOOM_PREFIX:-}" ]; then
  prefix="$WANDELOOM_PREFIX"
elif [ "$(id -u)" -eq 0 ]; then
  prefix=/usr/local
else
  prefix="${HOME:?HOME is not set}/.local"
fi
bindir="$prefix/bin"
libdir="$prefix/lib/wandeloom"

fetch() {
  case "$1" in
    http://* | https://*) ;;
    *)
      cp "$1" "$2"
      return
      ;;
  esac
  if command -v curl >/dev/null 2>&1; then
    curl -fsSL --proto '=https,http' -o "$2" "$1"
  elif command -v wget >/dev/null 2>&1; then
    wget -q -O "$2" "$1"
  else
    fail "curl or wget is needed"
  fi
}

sha256() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum "$1" | cut -d ' ' -f 1
  elif command -v shasum >/dev/null 2>&1; then
    shasum -a 256 "$1" | cut -d ' ' -f 1
  else
    fail "sha256sum or shasum is needed to check the download"
  fi
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT INT TERM

name="wandeloom-linux-$arch.tar.gz"
printf 'Downloading %s from %s\n' "$name" "$base"
fetch "$base/$name" "$tmp/release.tar.gz" || fail "download failed: $base/$name"
fetch "$base/$name.sha256" "$tmp/release.sha256" || fail "download failed: $base/$name.sha256"

want="$(cut -d ' ' -f 1 <"$tmp/release.sha256")"
got="$(sha256 "$tmp/release.tar.gz")"
if [ -z "$want" ] || [ "$want" != "$got" ]; then
  fail "checksum mismatch: the download is damaged or was altered"
fi

mkdir -p "$tmp/unpacked"
tar -xzf "$tmp/release.tar.gz" -C "$tmp/unpacked" || fail "the archive could not be unpacked"
[ -f "$tmp/unpacked/wandeloom/wandeloom" ] || fail "the archive holds no server"

# The photo decoder must sit next to the server's real path; bin holds a link to it.
mkdir -p "$bindir" "$libdir"
for f in wandeloom wandeloom-imaging.so; do
  [ -f "$tmp/unpacked/wandeloom/$f" ] || continue
  mv -f "$tmp/unpacked/wandeloom/$f" "$libdir/$f.new"
  mv -f "$libdir/$f.new" "$libdir/$f"
done
chmod 0755 "$libdir/wandeloom"
ln -sf "$libdir/wandeloom" "$bindir/wandeloom"
printf 'Installed %s (in %s)\n' "$bindir/wandeloom" "$libdir"

case ":${PATH:-}:" in
  *":$bindir:"*) ;;
  *) printf 'Add %s to your PATH to run wandeloom.\n' "$bindir" ;;
esac
printf 'Start it with: wandeloom (it prints a pairing link for your first device)\n'
