#!/usr/bin/env bash
# Installs, only when missing, every Debian package that building, testing and the demo need
# (the PostgreSQL server too: the storage tests run against a private one), and the Russian locale that the regional-settings tests switch to. Safe to run again.
set -euo pipefail

# `make test` builds with g++, whose AddressSanitizer and UBSan runtimes come with it; the
# fuzz targets (`make fuzz`, scripts/deps.sh fuzz) need clang and its sanitizer runtimes.
packages=(
  build-essential cmake pkg-config
  libxml2-dev libxml2-utils
  libsqlite3-dev sqlite3
  libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  iso-codes locales
  python3 python3-dbfread python3-dbf libdbd-xbase-perl
)
if [ "${1:-}" = fuzz ]; then
  packages=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ru_RU.UTF-8 lets the tests see the comma decimal separator of Russian regional settings.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ -f /etc/locale.gen ]; then
    $sudo sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null 2>&1 || true
  else
    $sudo localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 || true
  fi
fi
