#!/usr/bin/env bash
# Unpacks Debian's arm64 builds of the libraries the cross build links against
# into a private sysroot. apt works on a state folder of its own with arm64 as
# its only architecture, so the host's package lists, its dpkg architectures
# and its C library stay as they are. The cross C library itself comes from
# the g++-aarch64-linux-gnu packages (/usr/aarch64-linux-gnu).
# Usage: aarch64-sysroot.sh DEST [PACKAGE...]
set -euo pipefail

dest=${1:?usage: aarch64-sysroot.sh DEST [PACKAGE...]}
shift
pkgs=${*:-libmxml1 libmxml-dev android-liblog android-liblog-dev libgtest-dev libgmock-dev zlib1g zlib1g-dev}

# Set up already for this package set: nothing to do.
if [ -f "$dest/.packages" ] && [ "$(cat "$dest/.packages")" = "$pkgs" ]; then
  exit 0
fi

work=$dest.work
rm -rf "$work" "$dest"
mkdir -p "$work/state/lists/partial" "$work/cache/archives/partial" "$work/debs" "$dest/root"
: > "$work/state/status"
apt_opts=(-q
  -o "Dir::State=$work/state" -o "Dir::State::Lists=$work/state/lists"
  -o "Dir::State::status=$work/state/status" -o "Dir::Cache=$work/cache"
  -o APT::Architecture=arm64 -o "APT::Architectures::=arm64"
  -o Acquire::Languages=none -o APT::Sandbox::User=root)

echo "aarch64 sysroot: fetching $pkgs"
apt-get "${apt_opts[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log"; exit 1; }
(cd "$work/debs" && apt-get "${apt_opts[@]}" download $pkgs >"$work/download.log" 2>&1) ||
  { cat "$work/download.log"; exit 1; }
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dest/root"
done

# Absolute links (libz.so -> /lib/...) would point into the host: aim them
# at the same file inside the sysroot.
find "$dest/root" -type l -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case $target in
    /*) ln -sfn "$dest/root$target" "$link" ;;
  esac
done

rm -rf "$work"
echo "$pkgs" > "$dest/.packages"
echo "aarch64 sysroot ready in $dest/root"
