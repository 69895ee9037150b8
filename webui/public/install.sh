#!/bin/sh
# Installs the Wandeloom home server (Linux, amd64 or arm64).
#   curl -fsSL <server>/install.sh | sh
# As root it installs into /usr/local/bin, otherwise into ~/.local/bin.
# WANDELOOM_DOWNLOAD_BASE overrides where the binary is downloaded from; the binary is only
# installed when its SHA-256 matches the checksum file published beside it.
set -eu

base="${WANDELOOM_DOWNLOAD_BASE:-https://downloads.wandeloom.app/server/latest}"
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

if [ "$(id -u)" -eq 0 ]; then
  bindir=/usr/local/bin
else
  bindir="${HOME:?HOME is not set}/.local/bin"
fi

fetch() {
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

name="wandeloom-linux-$arch"
printf 'Downloading %s from %s\n' "$name" "$base"
fetch "$base/$name" "$tmp/wandeloom" || fail "download failed: $base/$name"
fetch "$base/$name.sha256" "$tmp/wandeloom.sha256" || fail "download failed: $base/$name.sha256"

want="$(cut -d ' ' -f 1 <"$tmp/wandeloom.sha256")"
got="$(sha256 "$tmp/wandeloom")"
if [ -z "$want" ] || [ "$want" != "$got" ]; then
  fail "checksum mismatch: the download is damaged or was altered"
fi

mkdir -p "$bindir"
chmod 0755 "$tmp/wandeloom"
mv -f "$tmp/wandeloom" "$bindir/wandeloom"
printf 'Installed %s\n' "$bindir/wandeloom"

case ":${PATH:-}:" in
  *":$bindir:"*) ;;
  *) printf 'Add %s to your PATH to run wandeloom.\n' "$bindir" ;;
esac
printf 'Start it with: wandeloom (it prints a pairing link for your first device)\n'
