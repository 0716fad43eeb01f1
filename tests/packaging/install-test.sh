#!/usr/bin/env bash
# The Debian packages as an integrator and a field engineer get them. Builds
# them (scripts/package.sh, lintian included), then:
#   - each package's contents, architecture, version and dependencies;
#   - armhf: tavik.so a 32-bit Arm shared object exporting get_providers
#     alone, and hubhost from the extracted packages polling a pass under
#     qemu-arm with the plug-in it finds in them by itself;
#   - amd64, as root: dpkg -i, the installed hubhost run from another folder
#     with the installed plug-in (a pass and a snapshot, then the examples),
#     both man pages found; dpkg --purge, and nothing of them left. Without
#     root, the extracted packages are run instead and the install is
#     skipped, said so.
# The machine is left as it was found: the packages are purged even when a
# check fails, and a machine that has them installed already is not touched.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
installed_here=0

cleanup() {
  if [ "$installed_here" -eq 1 ]; then
    dpkg --purge tavik-bench tavik-plugin >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

bash scripts/package.sh || { echo "FAILED: building or checking the packages"; exit 1; }

native=$(dpkg --print-architecture)
version=$(sed -n 's/^project(tavik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb() { echo "$root/dist/tavik-$1_${version}_$2.deb"; }
triplet() { dpkg-architecture -a"$1" -qDEB_HOST_MULTIARCH 2>/dev/null; }

# The files of a package, without its folders, one a line, sorted.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }

expected_files() {  # expected_files PACKAGE TRIPLET
  case $1 in
    plugin) printf '%s\n' \
      "./usr/lib/$2/hub/plugins/tavik.so" \
      ./usr/share/doc/tavik-plugin/changelog.gz ./usr/share/doc/tavik-plugin/copyright ;;
    bench) printf '%s\n' \
      ./lib/systemd/system/hubhost@.service \
      ./usr/bin/hubhost ./usr/bin/tavik-sim "./usr/lib/$2/tavik/libhubframework.so" \
      ./usr/share/doc/tavik-bench/changelog.gz ./usr/share/doc/tavik-bench/copyright \
      ./usr/share/man/man1/hubhost.1.gz ./usr/share/man/man1/tavik-sim.1.gz \
      ./usr/share/tavik/examples/ini/tavik.ini ./usr/share/tavik/examples/registers-alarms.json \
      ./usr/share/tavik/examples/settings-mode1.json ./usr/share/tavik/examples/settings-mode5.json \
      ./usr/share/tavik/examples/site.json ./usr/share/tavik/examples/site-line.json \
      ./usr/share/tavik/prometheus/tavik-alerts.yml ;;
  esac | sort
}

for arch in "$native" armhf; do
  for package in plugin bench; do
    file=$(deb "$package" "$arch")
    check "$arch $package: files" diff <(expected_files "$package" "$(triplet "$arch")") <(files_of "$file")
    check "$arch $package: architecture" test "$(dpkg-deb -f "$file" Architecture)" = "$arch"
    check "$arch $package: version" test "$(dpkg-deb -f "$file" Version)" = "$version"
  done
  check "$arch bench: needs the plug-in of its version" \
    grep -q "tavik-plugin (= $version)" <(dpkg-deb -f "$(deb bench "$arch")" Depends)
  check "$arch plugin: library dependencies computed" \
    grep -q "libjsoncpp" <(dpkg-deb -f "$(deb plugin "$arch")" Depends)
  check "$arch bench: the watch screen's wide-character ncurses" \
    grep -q "libncursesw6" <(dpkg-deb -f "$(deb bench "$arch")" Depends)
  check "$arch plugin: no terminal library" \
    test "$(dpkg-deb -f "$(deb plugin "$arch")" Depends | grep -c "ncurses\|libtinfo")" = 0
  check "$arch bench: hubhost's history needs SQLite, its charts recommend gnuplot" \
    bash -c 'grep -q libsqlite3 <<<"$1" && grep -q gnuplot-nox <<<"$2"' _ \
    "$(dpkg-deb -f "$(deb bench "$arch")" Depends)" "$(dpkg-deb -f "$(deb bench "$arch")" Recommends)"
  check "$arch bench: its maintainer scripts make the service's user (adduser)" \
    bash -c 'grep -q "^adduser\|, adduser" <<<"$1" && dpkg-deb -I "$2" postinst | grep -q "adduser --system"' _ \
    "$(dpkg-deb -f "$(deb bench "$arch")" Depends)" "$(deb bench "$arch")"
  check "$arch plugin: no SQLite" \
    bash -c '! grep -q libsqlite3 <<<"$1"' _ "$(dpkg-deb -f "$(deb plugin "$arch")" Depends)"
  # The metrics' server is Boost.Beast, headers only: no HTTP library to install.
  check "$arch bench: no HTTP library" \
    bash -c '! grep -q libcpp-httplib <<<"$1"' _ "$(dpkg-deb -f "$(deb bench "$arch")" Depends)"
done

# The board's plug-in.
mkdir -p "$work/armhf"
dpkg-deb -x "$(deb plugin armhf)" "$work/armhf"
dpkg-deb -x "$(deb bench armhf)" "$work/armhf"
plugin="$work/armhf/usr/lib/$(triplet armhf)/hub/plugins/tavik.so"
header=$(arm-linux-gnueabihf-readelf -h "$plugin")
check "armhf tavik.so: 32-bit Arm shared object" \
  bash -c 'grep -q "Class: *ELF32" <<<"$1" && grep -q "Type: *DYN" <<<"$1" && grep -q "Machine: *ARM" <<<"$1"' _ "$header"
check "armhf tavik.so: exports get_providers alone" \
  test "$(arm-linux-gnueabihf-nm -D --defined-only "$plugin" | awk '{print $3}')" = get_providers
check "the bench's alert rules as Prometheus reads them" \
  promtool check rules "$work/armhf/usr/share/tavik/prometheus/tavik-alerts.yml"

# run_pass NAME HUBHOST [EMULATOR]: from a folder of its own, hubhost with
# the plug-in it finds by itself polls a pass and prints the snapshot.
run_pass() {
  local name=$1 hubhost=$2
  shift 2
  local folder
  folder=$(mktemp -d -p "$work")
  (cd "$folder" && "$@" "$hubhost" pass snapshot >"$folder/out" 2>&1)
  local status=$?
  check "$name: a pass and a snapshot" \
    bash -c '[ "$1" -eq 0 ] && grep -q "^pass 1: completed" "$2" && grep -q "^{\"AlertArray\"" "$2"' \
    _ "$status" "$folder/out"
  check "$name: prints the packages' version" \
    test "$(cd "$folder" && "$@" "$hubhost" --version)" = "hubhost $version"
}
run_pass "armhf hubhost extracted, under qemu-arm" "$work/armhf/usr/bin/hubhost" qemu-arm

# Whether PATH exists, for each path of the packages' lists: after a purge,
# the paths that were not there before must not be there again.
present() { while read -r path; do [ -e "$path" ] && echo "$path"; done | sort; }

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing with dpkg needs root; running the extracted $native packages instead"
  mkdir -p "$work/native"
  dpkg-deb -x "$(deb plugin "$native")" "$work/native"
  dpkg-deb -x "$(deb bench "$native")" "$work/native"
  run_pass "$native hubhost extracted" "$work/native/usr/bin/hubhost"
elif dpkg-query -W -f '${Status}\n' tavik-plugin tavik-bench 2>/dev/null | grep -qv not-installed; then
  echo "SKIPPED: tavik-plugin or tavik-bench is installed on this machine already; left as it is"
else
  paths="$work/paths"
  for package in plugin bench; do
    dpkg-deb -c "$(deb "$package" "$native")" | awk '{print substr($6, 2)}' | sed 's|/$||' | grep .
  done | sort -u >"$paths"
  present <"$paths" >"$work/before"

  installed_here=1
  # Minimal images tell dpkg to leave man pages out; the page is part of
  # what is checked here.
  dpkg -i --path-include='/usr/share/man/man1/*' "$(deb plugin "$native")" "$(deb bench "$native")" \
    >"$work/dpkg.log" 2>&1
  check "dpkg -i of both packages" grep -q "Setting up tavik-bench" "$work/dpkg.log"
  run_pass "installed hubhost" /usr/bin/hubhost
  check "installed tavik-sim: prints the packages' version" \
    test "$(tavik-sim --version)" = "tavik-sim $version"
  (cd /usr/share/tavik/examples &&
     hubhost --settings settings-mode1.json --registers registers-alarms.json --interval 0 pass=2 show \
       >"$work/examples.out" 2>&1)
  status=$?
  check "installed hubhost with the installed examples" \
    bash -c '[ "$1" -eq 0 ] && grep -q "^pass 2: completed" "$2" && grep -q "parse ini/yaml filename:./ini/tavik.ini" "$2"' \
    _ "$status" "$work/examples.out"
  # The service: its system user in the serial devices' group, its unit
  # verified where systemd's tools are, and disabled until enabled.
  check "the service's user is a system user" \
    bash -c 'uid=$(id -u tavik) && [ "$uid" -lt 1000 ] && [ "$(id -gn tavik)" = tavik ]'
  check "the service's user is in the group that owns serial devices" \
    bash -c 'id -nG tavik | tr " " "\n" | grep -qx dialout'
  unit=/lib/systemd/system/hubhost@.service
  check "the unit: Type=notify, a watchdog, restarts on failure, a state directory, the check first" \
    bash -c 'for line in Type=notify WatchdogSec=30s Restart=on-failure StateDirectory=tavik User=tavik \
                         "ExecStartPre=/usr/bin/hubhost --site /etc/tavik/%i.json --history %S/tavik/%i.db check"; do
               grep -qx "$line" "$1" || exit 1; done' _ "$unit"
  check "the unit is enabled for no site" \
    bash -c '! ls /etc/systemd/system/*.wants/hubhost@* >/dev/null 2>&1'
  if command -v systemd-analyze >/dev/null; then
    check "systemd-analyze verify hubhost@site.service" \
      systemd-analyze verify --man=no "$unit"
  else
    echo "SKIPPED: systemd-analyze verify: no systemd here"
  fi
  check "installed hubhost checks the examples' site" \
    bash -c 'hubhost --site /usr/share/tavik/examples/site.json --dictionary /usr/share/tavik/examples check |
             grep -qx "/usr/share/tavik/examples/site.json: ok: 1 line, 4 units"'
  check "man -w hubhost" test "$(man -w hubhost)" = /usr/share/man/man1/hubhost.1.gz
  check "man -w tavik-sim" test "$(man -w tavik-sim)" = /usr/share/man/man1/tavik-sim.1.gz

  dpkg --purge tavik-bench tavik-plugin >"$work/dpkg.log" 2>&1
  check "dpkg --purge of both packages" \
    bash -c '! dpkg-query -W -f "\${Status}\n" tavik-plugin tavik-bench 2>/dev/null | grep -qv not-installed'
  installed_here=0
  check "nothing of the packages left" diff "$work/before" <(present <"$paths")
fi

summary "install test"
