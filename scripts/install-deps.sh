#!/usr/bin/env bash
# Installs what building, running and testing need, and only what is missing,
# so a second run on a ready machine takes a second or two.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libqpdf-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  librust-blake3-dev b3sum
  ffmpeg qpdf ghostscript yt-dlp unzip
  xvfb xauth chromium ccache wabt
  python3 openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages (a minute or a few on a fresh machine): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end and helper packages from the npm registry, pinned by the lock file.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for dir in "$root/frontend" "$root/helpers"; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.package-lock.json"
    if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
      echo "Installing the npm packages of ${dir#"$root"/}/ (npm ci)..."
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
