#!/bin/sh
# Makes ROOT, once: a minimal Debian 12 system (debootstrap's minbase) with no
# desktop or network library, only the fonts and font configuration a
# player's system has besides, for the portable programs' tests to run them in.
# Without ROOT, the folder keyed by this script's content that
# cmake/portable.cmake names too. Making it and running programs in it need
# root; without, this exits 77, which the tests count as skipped.
#   tests/minimal_root.sh [ROOT]
set -eu
root=${1:-/var/cache/kestro-root/$(sha256sum "$0" | cut -c1-16)}
if [ "$(id -u)" != 0 ]; then
  echo "making a Debian root and running programs in it need root"
  exit 77
fi
[ -e "$root/complete" ] && exit 0
rm -rf "$root.work"
mkdir -p "$(dirname "$root")"
# From the Debian archive this machine's apt uses (either form of its lists).
mirror=$(sed -n -e 's/^URIs: *//p' -e 's/^deb \(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' \
  /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | grep -m 1 '/debian/*$')
debootstrap --variant=minbase \
  --include=fontconfig-config,fonts-dejavu-core,fonts-droid-fallback,fonts-tlwg-loma-otf \
  bookworm "$root.work" "$mirror"
rm -rf "$root"
mv "$root.work" "$root"
touch "$root/complete"
