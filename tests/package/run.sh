#!/usr/bin/env bash
# tests/package/run.sh: the Debian package end to end, in fresh minimal
# Debian chroots (debootstrap --variant=minbase of this machine's release):
#  - in one, scripts/package.sh installs the Build-Depends and builds the
#    package from a copy of this checkout's files, and lintian finds no error
#    and no warning;
#  - the package's file list, dependencies and conffile are what they must be;
#  - in another, apt-get install ./the.deb pulls in its dependencies; doorhost
#    --version, man doorhost and systemd-analyze verify on the units work; the
#    system user and /var/lib/doorhost are there, the socket is not enabled,
#    and doorhost finds its pages in /usr/share/trivolozenda;
#  - dpkg --remove keeps the state and the conffile, dpkg --purge leaves
#    nothing of the package behind.
# Needs root (chroot, mounts) and the Debian mirror of apt's sources. The base
# tree is kept in $PACKAGE_TEST_BASE (default /var/cache/trivolozenda-package-test)
# for the next run. scripts/test.sh runs this when PACKAGE_TEST=1.
# JOBS=N sets the package's build jobs.
set -uo pipefail
cd "$(dirname "$0")/../.."
started=$(date +%s)

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || { echo "package test: no debootstrap (PACKAGE_TEST=1 scripts/install-deps.sh installs it)" >&2; exit 1; }
# shellcheck source=scripts/jobs.sh
. scripts/jobs.sh
set_jobs "package test"

. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
base=${PACKAGE_TEST_BASE:-/var/cache/trivolozenda-package-test}/$suite
work=$(mktemp -d /var/tmp/trivolozenda-package.XXXXXX)
roots=()

# Never remove a tree while /dev or /proc is still mounted inside it: rm would
# reach the real ones.
cleanup() {
  local root m pid kept=0
  for root in "${roots[@]}"; do
    # A process this test started in the tree and left running (a doorhost).
    for pid in $(ls /proc | grep -x '[0-9]*'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
    done
    for m in dev proc; do
      umount "$root/$m" 2>/dev/null || umount -l "$root/$m" 2>/dev/null || true
    done
    if mountpoint -q "$root/dev" || mountpoint -q "$root/proc"; then kept=1; fi
  done
  if [ $kept -eq 1 ]; then echo "package test: left $work, still mounted" >&2
  else rm -rf --one-file-system -- "$work"; fi
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: one result line
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
finish() {
  echo "package test: $(($(date +%s) - started)) s"
  echo "$passed passed, $failed failed"
  [ $failed -eq 0 ]
  exit
}
give_up() {
  failed=$((failed + 1))
  echo "FAILED: $1"
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 40 "$2"
  finish
}

if [ ! -x "$base/bin/bash" ]; then
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  [ -n "$mirror" ] || give_up "no Debian mirror in apt's sources"
  echo "== package: a minimal $suite from $mirror (kept in $base)"
  rm -rf --one-file-system -- "$base.new"
  mkdir -p -- "$(dirname "$base")"
  debootstrap --variant=minbase "$suite" "$base.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    give_up "debootstrap of $suite" "$work/debootstrap.log"
  mv -- "$base.new" "$base"
fi

# new_root NAME: a fresh copy of the base tree with /proc and /dev.
new_root() {
  local root=$work/$1
  cp -a -- "$base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  roots+=("$root")
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
}
# in_root NAME SCRIPT: runs SCRIPT with bash in the tree, in a clean environment.
in_root() {
  chroot "$work/$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/bash -c "$2"
}

echo "== package: the build, in a fresh $suite"
new_root build
mkdir -p "$work/build/srv/trivolozenda"
scripts/checkout-files.sh "$work/build/srv/trivolozenda"
in_root build "apt-get update -qq && cd /srv/trivolozenda && JOBS=$jobs scripts/package.sh" >"$work/build.log" 2>&1 ||
  give_up "scripts/package.sh in a fresh $suite" "$work/build.log"
tail -n 1 "$work/build.log"
debs=("$work"/build/srv/trivolozenda/build/package/trivolozenda_*.deb)
[ -f "${debs[0]}" ] || give_up "scripts/package.sh made no trivolozenda_*.deb" "$work/build.log"
deb=${debs[0]}
name=$(basename "$deb")
check "the package builds in a fresh $suite: $name" true
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
check "its name is trivolozenda_VERSION_ARCH.deb" test "$name" = "trivolozenda_${version}_${arch}.deb"

echo "== package: lintian"
in_root build "apt-get install -y -qq --no-install-recommends lintian >/dev/null" >"$work/lintian-install.log" 2>&1 ||
  give_up "installing lintian" "$work/lintian-install.log"
in_root build "cd /srv/trivolozenda/build/package && setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME=/tmp TMPDIR=/tmp lintian --fail-on error,warning trivolozenda_*.changes" >"$work/lintian.log" 2>&1
lintian_rc=$?
cat "$work/lintian.log"
check "lintian: no error, no warning (exit $lintian_rc)" test $lintian_rc -eq 0
check "lintian: no E: or W: line" eval "! grep -q '^[EW]: ' '$work/lintian.log'"

echo "== package: its files"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/files"
programs=$(sed -n 's/^set(SUITE_PROGRAMS \(.*\))$/\1/p' CMakeLists.txt)
[ -n "$programs" ] || give_up "no SUITE_PROGRAMS in CMakeLists.txt"
expected=(/lib/systemd/system/doorhost.service /lib/systemd/system/doorhost.socket
  /usr/share/doc/trivolozenda/copyright /usr/share/doc/trivolozenda/changelog.Debian.gz
  /etc/default/doorhost /usr/lib/sysusers.d/trivolozenda.conf /usr/lib/tmpfiles.d/trivolozenda.conf)
for program in $programs; do
  expected+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz")
done
for page in caller/index.html caller/caller.css caller/caller.js caller/vgascreen.js \
  console/index.html console/console.css console/console.js console/vgascreen.js; do
  expected+=("/usr/share/trivolozenda/$page")
done
missing=()
for file in "${expected[@]}"; do grep -qxF -- "$file" "$work/files" || missing+=("$file"); done
check "the file list holds the ${#expected[@]} files (${missing[*]:-none missing})" test ${#missing[@]} -eq 0
check "nothing under /usr/local or /usr/share/doorhost" eval "! grep -q '^/usr/local\|^/usr/share/doorhost' '$work/files'"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles" 2>/dev/null
check "/etc/default/doorhost is a conffile" grep -qxF /etc/default/doorhost "$work/conffiles"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/trivolozenda/copyright >"$work/copyright"
check "the copyright file is machine-readable" \
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$work/copyright"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/doorhost.service >"$work/service"
check "doorhost.service runs /usr/bin/doorhost as the user doorhost and reads /etc/default/doorhost" \
  eval "grep -q '^ExecStart=/usr/bin/doorhost ' '$work/service' && grep -qx 'User=doorhost' '$work/service' &&
    grep -qx 'EnvironmentFile=-/etc/default/doorhost' '$work/service' && ! grep -q '^DynamicUser' '$work/service'"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
check "Depends comes from the libraries' shlibs" eval "[[ '$depends' == *libc6* && '$depends' == *libssh* && \
  '$depends' == *libwebsockets* && '$depends' == *libtelnet* && '$depends' == *libpng* ]]"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/default/doorhost >"$work/default"
check "/etc/default/doorhost sets DOORHOST_BBS and DOORHOST_OPTIONS" \
  eval "grep -q '^DOORHOST_BBS=' '$work/default' && grep -q '^DOORHOST_OPTIONS=' '$work/default'"

echo "== package: apt-get install ./$name in a fresh $suite"
new_root install
cp -- "$deb" "$work/install/tmp/$name"
in_root install "apt-get update -qq && apt-get install -y -qq --no-install-recommends man-db >/dev/null" \
  >"$work/man-db.log" 2>&1 || give_up "installing man-db" "$work/man-db.log"
in_root install "apt-get install -y /tmp/$name" >"$work/install.log" 2>&1 ||
  give_up "apt-get install ./$name" "$work/install.log"
check "apt-get install ./$name" true
# Each dependency, or one of its alternatives, is installed.
unmet=()
while read -r alternatives; do
  met=0
  for dep in $(echo "$alternatives" | sed 's/([^)]*)//g; s/|/ /g'); do
    in_root install "dpkg-query -W -f='\${Status}' $dep 2>/dev/null | grep -q 'install ok installed'" && met=1 && break
  done
  [ $met -eq 1 ] || unmet+=("$alternatives")
done < <(echo "$depends" | tr ',' '\n')
check "it pulled in every dependency (${unmet[*]:-all installed})" test ${#unmet[@]} -eq 0
check "every program finds its libraries" \
  in_root install "! ldd $(printf '/usr/bin/%s ' $programs) | grep 'not found'"
said=$(in_root install "doorhost --version" 2>&1)
check "doorhost --version: $said" test "$said" = "doorhost (bbsfacts) ${version%-*}"
check "man doorhost" in_root install "man -P cat doorhost 2>/dev/null | grep -q -- '--web-dir'"
said=$(in_root install "systemd-analyze verify /lib/systemd/system/doorhost.socket /lib/systemd/system/doorhost.service 2>&1")
rc=$?
[ -n "$said" ] && echo "$said"
check "systemd-analyze verify on the installed units (exit $rc, ${#said} characters said)" test $rc -eq 0 -a -z "$said"
check "the system user doorhost, at home in /var/lib/doorhost" \
  in_root install "getent passwd doorhost | grep -q ':/var/lib/doorhost:/usr/sbin/nologin$'"
check "/var/lib/doorhost is doorhost's, mode 750" \
  in_root install "[ \"\$(stat -c '%U:%G %a' /var/lib/doorhost)\" = 'doorhost:doorhost 750' ]"
check "the socket is not enabled by the install" \
  in_root install "[ \"\$(systemctl is-enabled doorhost.socket 2>&1)\" = disabled ] && ! ls /etc/systemd/system/*/doorhost.* 2>/dev/null"
check "/etc/default/doorhost is a conffile of the installed package" \
  in_root install "dpkg-query -W -f='\${Conffiles}' trivolozenda | grep -q '^ /etc/default/doorhost '"
# doorhost as the service's user, with the caller page and the console from
# /usr/share/trivolozenda (it ends at once when their files are missing).
in_root install "setpriv --reuid=doorhost --regid=doorhost --init-groups mkbbs /var/lib/doorhost/bbs >/dev/null
  setpriv --reuid=doorhost --regid=doorhost --init-groups doorhost /var/lib/doorhost/bbs --bind 127.0.0.1 --port 0 \
    --web 0 --console 0 >/tmp/doorhost.log 2>&1 &
  pid=\$!
  for _ in \$(seq 100); do grep -q 'node directories in' /tmp/doorhost.log 2>/dev/null && break; kill -0 \$pid || break; sleep 0.1; done
  kill \$pid; wait \$pid; cat /tmp/doorhost.log" >"$work/doorhost.log" 2>&1
cat "$work/doorhost.log"
check "doorhost serves the caller page and the console from /usr/share/trivolozenda" \
  eval "grep -q 'caller page on http' '$work/doorhost.log' && grep -q 'node directories in' '$work/doorhost.log'"

echo "== package: dpkg --remove, dpkg --purge"
# check_nothing_named WHICH: after a purge, no file named for the package, no
# user or group doorhost, nothing of it in dpkg's database. /var/cache/man is
# man-db's cache of the pages man formatted (man doorhost above), which
# man-db's daily job prunes.
check_nothing_named() {
  local named
  named=$(in_root install "find / -xdev \\( -path /proc -o -path /dev -o -path /sys -o -path /tmp -o -path /var/cache/man \\) \
      -prune -o \\( -name '*doorhost*' -o -name '*trivolozenda*' \\) -print
    grep -l doorhost /etc/passwd /etc/group /etc/shadow /etc/gshadow
    dpkg-query -W trivolozenda 2>/dev/null")
  [ -n "$named" ] && echo "$named"
  check "$1 purge leaves nothing named for the package, no user doorhost, nothing in dpkg" test -z "$named"
}
# What the system is with the package's dependencies and without it.
snapshot() {
  in_root install "find / -xdev \\( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp -o -path /root \
      -o -path /var/log -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/backups \\) -prune \
      -o -printf '%p %M %u:%g\n' | sort
    find /etc -xdev -type f ! -name '*-' ! -name ld.so.cache -exec md5sum {} + | sort -k 2"
}
in_root install "dpkg --purge trivolozenda" >"$work/purge1.log" 2>&1 || give_up "dpkg --purge after apt-get install" "$work/purge1.log"
check_nothing_named "the first"
snapshot >"$work/before"
# Again, now used as a sysop would: a BBS in the state directory, the socket
# enabled, the conffile edited.
in_root install "dpkg -i /tmp/$name" >"$work/reinstall.log" 2>&1 || give_up "dpkg -i ./$name" "$work/reinstall.log"
in_root install "setpriv --reuid=doorhost --regid=doorhost --init-groups mkbbs /var/lib/doorhost/bbs >/dev/null &&
  systemctl enable doorhost.socket 2>/dev/null &&
  echo 'DOORHOST_OPTIONS=\"--nodes 2\"' >>/etc/default/doorhost" >"$work/use.log" 2>&1 ||
  give_up "using the package" "$work/use.log"
in_root install "dpkg --remove trivolozenda" >"$work/remove.log" 2>&1 || give_up "dpkg --remove" "$work/remove.log"
check "dpkg --remove removes the programs" in_root install "[ ! -e /usr/bin/doorhost ] && [ ! -e /lib/systemd/system/doorhost.socket ]"
check "dpkg --remove keeps the BBS, the user and the edited conffile" \
  in_root install "[ -f /var/lib/doorhost/bbs/bbs.env ] && getent passwd doorhost >/dev/null &&
    grep -q 'nodes 2' /etc/default/doorhost"
in_root install "dpkg --purge trivolozenda" >"$work/purge.log" 2>&1 || give_up "dpkg --purge" "$work/purge.log"
snapshot >"$work/after"
diff "$work/before" "$work/after" >"$work/left" && left="" || left=$(cat "$work/left")
[ -n "$left" ] && echo "$left"
check "dpkg --purge leaves the system as it was before the package" test -z "$left"
check_nothing_named "the second"

finish
