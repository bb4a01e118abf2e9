#!/usr/bin/env bash
# package.sh: builds the Debian package trivolozenda_VERSION_ARCH.deb from
# this checkout with debian/ (debhelper) and dpkg-buildpackage, in a copy of
# the checkout's files under build/package/ (or $PACKAGE_DIR), and prints
# where the package is. As root it installs the build dependencies first;
# as another user it prints the apt-get line and stops.
# JOBS=N sets the build jobs (default: the cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
  --help|-h|'/?')
    sed -n '2,7s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  '') ;;
  *) echo "package.sh: no arguments are taken ('$1'); see --help" >&2; exit 2 ;;
esac
# shellcheck source=scripts/jobs.sh
. scripts/jobs.sh
set_jobs package.sh

# The tools, then what debian/control's Build-Depends names.
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in dpkg-dev build-essential; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && dpkg-checkbuilddeps >/dev/null 2>&1; then
  :
elif [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages to build the package. Run as root:"
  [ ${#missing[@]} -eq 0 ] || echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  echo "  apt-get build-dep -y --no-install-recommends $PWD"
  exit 1
else
  apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  apt-get build-dep -y -qq --no-install-recommends "$PWD" >/dev/null
  dpkg-checkbuilddeps
fi

# The package's version is the suite's, with Debian's revision after it.
version=$(dpkg-parsechangelog -S Version)
suite=$(sed -n 's/^project([a-z]* VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ "${version%-*}" != "$suite" ]; then
  echo "package.sh: debian/changelog is at $version, the suite (CMakeLists.txt) at $suite" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)

out=${PACKAGE_DIR:-$PWD/build/package}
mkdir -p -- "$out"
out=$(cd "$out" && pwd)
source=$out/trivolozenda-$suite
rm -rf -- "$source"
mkdir -- "$source"
scripts/checkout-files.sh "$source"
rm -f -- "$out"/trivolozenda_"$version"_* "$out"/trivolozenda-dbgsym_"$version"_*

log=$out/build.log
echo "package.sh: building trivolozenda $version for $arch (log: $log)"
if ! (cd "$source" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "package.sh: dpkg-buildpackage failed (log: $log)" >&2
  exit 1
fi
deb=$out/trivolozenda_${version}_${arch}.deb
[ -f "$deb" ] || { echo "package.sh: dpkg-buildpackage made no $deb" >&2; exit 1; }
echo "package.sh: $deb"
