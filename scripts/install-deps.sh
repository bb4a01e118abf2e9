#!/usr/bin/env bash
# install-deps.sh [--build]: installs the Debian packages the build, the tests
# and the benchmarks need (with PACKAGE_TEST=1 also the Debian package's test);
# with --build only those that building the programs needs. As root it runs
# apt-get; otherwise it prints the exact command and stops.
set -euo pipefail

build_packages=(cmake ninja-build g++ pkg-config libtelnet-dev zlib1g-dev libpng-dev console-data libwebsockets-dev libssh-dev)
test_packages=(libgtest-dev libgmock-dev clang libvterm-dev mandoc telnet systemd man-db tmux chromium chromium-driver python3-selenium openssh-client nginx openssl)
# The web tests drive headless Chromium through Selenium (chromium, chromium-driver, python3-selenium);
# the console's TLS test runs nginx with a certificate made by openssl.
# The SSH tests call doorhost with the real OpenSSH client (openssh-client: ssh, sftp, ssh-keygen).
# For the benchmarks only: pngbench compares with ansilove (and skips it when missing).
bench_packages=(ansilove)
# The Debian package's test (tests/package/run.sh, PACKAGE_TEST=1) makes fresh
# minimal Debian trees; the package's own build tools come inside them.
package_test_packages=(debootstrap)

# The sanitizer and fuzzer runtime that belongs to the clang that is (or
# will be) installed: libclang-rt-<major>-dev.
clang_runtime() {
  local major=""
  if command -v clang >/dev/null 2>&1; then
    major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
  else
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$major" ] && echo "libclang-rt-$major-dev"
  return 0
}

packages=("${build_packages[@]}")
if [ "${1:-}" != "--build" ]; then
  packages+=("${test_packages[@]}" "${bench_packages[@]}")
  [ "${PACKAGE_TEST:-}" = 1 ] && packages+=("${package_test_packages[@]}")
  runtime=$(clang_runtime)
  [ -n "$runtime" ] && packages+=("$runtime")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:"
  echo "  apt-get update && $cmd"
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$cmd
# A clang that came just now brings its own runtime's name.
if [ "${1:-}" != "--build" ] && [ -z "${runtime:-}" ]; then
  runtime=$(clang_runtime)
  [ -n "$runtime" ] && apt-get install -y --no-install-recommends "$runtime"
fi
exit 0
