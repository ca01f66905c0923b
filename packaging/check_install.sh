#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian package on a fresh minimal Debian (a debootstrap chroot of the release
# this machine runs, without the build's tools and libraries) the way a user does, with
# apt-get from Debian's mirror, and checks it there: what apt pulls in, relaymate --version,
# man relaymate and man dsz, a Zmodem upload and a download through the installed dsz and
# lrzsz (the build's tools/line_peer at the far end), and that apt-get remove leaves none of
# the package's files. Needs root and the mirror; takes a few minutes.
#
# Usage: packaging/check_install.sh [build-dir]   (default: build; the package is made from it)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "run this as root (it makes a chroot)" >&2; exit 1; }
"$top/scripts/ensure-packages" debootstrap
cmake --build "$build" -j8 --target relaymate line_peer man_pages >/dev/null

work="$(mktemp -d /tmp/relaymate-install-XXXXXX)"
root="$work/root"
cleanup() {
  umount "$root/dev/pts" "$root/proc" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb="$(ls "$work"/relaymate_*.deb)"
release="$(. /etc/os-release && echo "$VERSION_CODENAME")"
echo "== debootstrap $release into $root"
debootstrap --variant=minbase "$release" "$root" http://deb.debian.org/debian >/dev/null
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
rm -f "$root/dev/ptmx" && ln -s pts/ptmx "$root/dev/ptmx"
cp /etc/resolv.conf "$root/etc/" 2>/dev/null || true
cp "$deb" "$root/root/"
mkdir -p "$root/opt/peer" && cp "$build/tools/line_peer" "$root/opt/peer/"

chroot "$root" /bin/bash -euo pipefail -c '
export DEBIAN_FRONTEND=noninteractive
cd /root
apt-get update -qq
find / -xdev -path /proc -prune -o -print | sort > before.txt
echo "== apt-get install ./'"$(basename "$deb")"'"
apt-get install -y ./relaymate_*.deb 2>&1 | grep -E -A1 "^The following NEW"
relaymate --version
apt-get install -y -qq man-db >/dev/null 2>&1
MANWIDTH=80 man relaymate | grep "relaymate - full-screen front end" >/dev/null && echo "man relaymate: ok"
MANWIDTH=80 man dsz | grep "dsz - Zmodem, MobyTurbo and Ymodem-G driver" >/dev/null && echo "man dsz: ok"

mkdir -p /srv/t/UP /srv/t/DZ /srv/t/offer /srv/t/received
head -c 300000 /dev/urandom > /srv/t/UP/A.ZIP
head -c 123457 /dev/urandom > /srv/t/offer/B.BIN
/opt/peer/line_peer serve /srv/t/link /srv/t/offer /srv/t/received > /srv/t/peer.log 2>&1 &
peer=$!
while [ ! -e /srv/t/link ]; do sleep 0.1; done
export RELAYMATE_DRIVES=D=/srv/t RELAYMATE_COM2=/srv/t/link
script -qec "/usr/lib/relaymate/drivers/dsz port 2 sz D:\\\\UP\\\\A.ZIP" /dev/null > /dev/null
cmp /srv/t/UP/A.ZIP /srv/t/received/A.ZIP && echo "dsz Zmodem upload: ok"
script -qec "/usr/lib/relaymate/drivers/dsz port 2 rz D:\\\\DZ" /dev/null > /dev/null
cmp /srv/t/offer/B.BIN /srv/t/DZ/B.BIN && echo "dsz Zmodem download: ok"
kill $peer

echo "== apt-get remove relaymate"
apt-get remove -y relaymate > /dev/null 2>&1
find / -xdev -path /proc -prune -o -print | sort > after.txt
# man-db keeps formatted pages in its own cache, which its daily job clears of removed pages.
left="$(comm -13 before.txt after.txt | grep -i relaymate | grep -v "^/var/cache/man/" || true)"
if [ -n "$left" ]; then echo "left behind:"; echo "$left"; exit 1; fi
echo "nothing of the package left"
'
