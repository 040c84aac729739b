#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# packagetest.sh SOURCE_DIR WORK_DIR
#
# Builds the Debian packages with `./run package` (lintian included) into
# WORK_DIR, installs them with apt-get, and from /, with a clean environment
# and none of the build tree: velotact-doctor --probe finds velotact-
# virtualdevice; examples/minimal-host, copied out, builds against the
# installed headers through find_package(Velotact) and through pkg-config
# and shows German cells on the virtual device; velotact-reader --virtual
# shows a line on a private accessibility bus. Then purges the packages and
# checks that none of their files, and no other file named after the
# project, is left. Exit 77 (skipped) unless root; under CI=true, fails.
set -euo pipefail
# Nothing of the caller's environment (library paths, data directories, a
# build tree's variables) reaches the installed programs.
if [ -z "${VELOTACT_PACKAGE_TEST_ENV:-}" ]; then
    exec env -i VELOTACT_PACKAGE_TEST_ENV=1 PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="${HOME:-/root}" \
        LANG=C.UTF-8 TMPDIR="${TMPDIR:-/tmp}" CI="${CI:-}" \
        ${http_proxy:+http_proxy="$http_proxy"} ${https_proxy:+https_proxy="$https_proxy"} \
        /bin/bash "$0" "$@"
fi
source=$1 out=$2
ours=(libvelotact0 libvelotact-dev velotact-tools velotact-reader)
# shellcheck source=../install/hostsession.sh
source "$source/tests/auto/install/hostsession.sh"

not_here() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL under CI: $*" >&2
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || not_here "installs and purges Debian packages: run as root"
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }
for p in "${ours[@]}"; do
    ! installed "$p" || not_here "$p is installed already; the test would purge it"
done

work=$(mktemp -d /tmp/velotact-package.XXXXXX)
pids=()
we_installed=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # A failure half-way leaves the machine as it was, too.
    if [ -n "$we_installed" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${ours[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

clock=$SECONDS
phase() {
    echo "$1: $((SECONDS - clock)) s"
    clock=$SECONDS
}
# Files named after the project, outside the trees of this test.
project_files() {
    { find /usr /etc /var/lib /opt -xdev -iname '*velotact*' \
        -not -path "$source/*" -not -path "$out/*" 2>/dev/null || true; } | sort
}
project_files > "$work/before.out"
# Links that enable systemd units, as systemctl enable and the maintainer
# scripts of debhelper make them.
enabling_links() {
    { find /etc/systemd /usr/lib/systemd /lib/systemd -xdev \( -path '*.wants/*' -o -path '*.requires/*' \) \
        2>/dev/null || true; } | sort
}
enabling_links > "$work/links-before.out"

# --- Build ----------------------------------------------------------------------
PACKAGE_DIR=$out "$source/run" package > "$work/package.log" 2>&1 || fail "./run package (see package.log)"
grep -E '^[EWI]: ' "$work/package.log" | sed 's/^/lintian: /' || true
phase "packages built, lintian clean"

# --- Install ----------------------------------------------------------------------
debs=()
for p in "${ours[@]}"; do
    deb=$(ls "$out/${p}_"*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || fail "no package $p in $out"
    debs+=("$deb")
done
we_installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debs[@]}" > "$work/install.log" 2>&1 \
    || fail "apt-get install"
for p in "${ours[@]}"; do
    installed "$p" || fail "$p is not installed"
    dpkg -L "$p" > "$work/$p.list"
done
phase "installed"

# Units are installed disabled: the reader's documentation leaves it to each
# user to choose its start file, and an enabled unit would start a reader in
# every graphical session. Neither in the packages nor made on installation.
units=$(cat "$work"/*.list | grep -E '/systemd/.*\.(service|socket|timer|path|target)$' | sed 's,.*/,,' | sort -u)
[ -n "$units" ] || fail "no systemd unit in the packages"
shipped=$(cat "$work"/*.list | grep -E '\.(wants|requires)/' || true)
[ -z "$shipped" ] || fail "the packages ship links that enable units: $shipped"
enabling_links > "$work/links-after.out"
while read -r link; do
    ! grep -qFx -- "${link##*/}" <<<"$units" || fail "installing enabled a unit: $link"
done < <(comm -13 "$work/links-before.out" "$work/links-after.out")

# What each package holds, where Debian looks for it.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect() {
    grep -qx -- "$2" "$work/$1.list" || fail "$1 lacks $2"
}
expect libvelotact0 "/usr/lib/$multiarch/libVelotact.so.0"
expect libvelotact0 /usr/share/velotact/BrailleTables/dotwave-de.dbr
expect libvelotact0 /usr/share/velotact/dorazovuzu.ttf
expect libvelotact0 /usr/share/velotact/translations/GenericDriver_fr.qm
expect libvelotact-dev /usr/include/velotact/Velotact/velotact.h
expect libvelotact-dev "/usr/lib/$multiarch/cmake/Velotact/VelotactConfig.cmake"
expect libvelotact-dev "/usr/lib/$multiarch/pkgconfig/velotact.pc"
expect velotact-tools /usr/bin/velotact-doctor
expect velotact-tools /usr/bin/velotact-virtualdevice
expect velotact-tools /usr/bin/velotact-demo
expect velotact-tools /lib/udev/rules.d/70-velotact.rules
expect velotact-reader /usr/bin/velotact-reader
expect velotact-reader /etc/xdg/autostart/velotact-reader.desktop
expect velotact-reader /usr/lib/systemd/user/velotact-reader.service
for program in velotact-doctor velotact-virtualdevice velotact-demo velotact-reader; do
    package=velotact-tools
    [ "$program" = velotact-reader ] && package=velotact-reader
    expect "$package" "/usr/share/man/man1/$program.1.gz"
    version=$(cd / && env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen "$program" --version) \
        || fail "$program --version"
    [ "$version" = "$program 0.1.0" ] || fail "$program --version says \"$version\""
done

# --- From /, with nothing of the build tree --------------------------------------
# A clean environment: no path or variable leads back to the tree.
clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LANG=C.UTF-8 TMPDIR=/tmp)
mkdir -p "$work/home"

# The doctor probes the virtual device's terminal.
mkfifo "$work/probe.fifo"
(cd / && exec "${clean_env[@]}" velotact-virtualdevice --length 40 --name "Packaged braille" \
    < "$work/probe.fifo" > "$work/probe-device.out" 2> "$work/probe-device.log") &
pids+=($!)
exec 4> "$work/probe.fifo"
wait_for "$work/probe-device.out" / "${pids[-1]}"
pty=$(head -n 1 "$work/probe-device.out")
(cd / && "${clean_env[@]}" VELOTACT_SERIAL_PORTS="$pty" velotact-doctor --probe) > "$work/doctor.out" 2>&1 \
    || fail "velotact-doctor --probe found no display (status $?)"
grep -qF "Packaged braille" "$work/doctor.out" || fail "the doctor did not name the virtual device"
printf 'quit\n' >&4
exec 4>&-
phase "doctor --probe"

# The example host, copied out of the tree and built against the system.
mkdir "$work/src"
cp "$source/examples/minimal-host/CMakeLists.txt" "$source/examples/minimal-host/main.cpp" "$work/src/"
(cd / && "${clean_env[@]}" cmake -S "$work/src" -B "$work/cmake-build" -DCMAKE_BUILD_TYPE=Release \
    && "${clean_env[@]}" cmake --build "$work/cmake-build") > "$work/cmake-build.log" 2>&1 \
    || fail "building the example with find_package(Velotact)"
grep -qx "Velotact_DIR:PATH=/usr/lib/$multiarch/cmake/Velotact" "$work/cmake-build/CMakeCache.txt" \
    || fail "Velotact found elsewhere than in the package: $(grep Velotact_DIR "$work/cmake-build/CMakeCache.txt")"
# shellcheck disable=SC2016
(cd / && "${clean_env[@]}" sh -c 'g++ -std=c++17 -fPIC -o "$1" "$2" $(pkg-config --cflags --libs velotact)' \
    sh "$work/pkgconfig-host" "$work/src/main.cpp") > "$work/pkgconfig-build.log" 2>&1 \
    || fail "building the example through pkg-config"
phase "example built twice"

german_windows /usr/share/velotact/BrailleTables
host_session cmake "$work/cmake-build/velotact-minimal-host" /usr/bin/velotact-virtualdevice
host_session pkgconfig "$work/pkgconfig-host" /usr/bin/velotact-virtualdevice
phase "example sessions"

# The reader on a private session bus with its own accessibility bus, no X
# display: it shows its first line on the virtual device, and ends on SIGTERM.
cat > "$work/reader.sh" <<'SH'
/usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null &
launcher=$!
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
done
velotact-reader --virtual < "$1" &
echo $! > "$2"
status=0
wait $! || status=$?
kill $launcher 2>/dev/null
exit $status
SH
mkfifo "$work/reader.fifo"
(cd / && exec "${clean_env[@]}" dbus-run-session -- /bin/sh "$work/reader.sh" "$work/reader.fifo" "$work/reader.pid") \
    > "$work/reader.out" 2> "$work/reader.log" &
session=$!
pids+=("$session")
exec 5> "$work/reader.fifo"
wait_for "$work/reader.out" "reading the desktop on Virtual braille 40, 40 cells" "$session"
wait_for "$work/reader.pid" "" "$session"
pids+=("$(cat "$work/reader.pid")")
# The first line: the cells the device received, one braille character each.
line_shown() {
    /usr/bin/python3 -c 'import sys; sys.exit(not any(len(l) == 40 and all(0x2800 <= ord(c) <= 0x28FF for c in l)
                          for l in open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()))' \
        "$work/reader.out"
}
for _ in $(seq 300); do
    line_shown && break
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
done
line_shown || fail "the reader showed no line"
kill -TERM "$(cat "$work/reader.pid")"
for _ in $(seq 100); do
    kill -0 "$session" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$session" 2>/dev/null || fail "the reader did not end on SIGTERM"
wait "$session" || fail "the reader ended with status $?"
exec 5>&-
phase "reader"

# --- Purge ---------------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${ours[@]}" > "$work/purge.log" 2>&1 || fail "apt-get purge"
we_installed=
for p in "${ours[@]}"; do
    ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qv '^not-installed$' \
        || fail "$p is still known to dpkg: $(dpkg-query -W -f='${db:Status-Status}' "$p")"
    while read -r path; do
        # Directories the system shares (/usr/bin, /lib, a link on a merged
        # /usr, ...) stay; our own go.
        if [ -d "$path" ]; then
            case "$path" in *[Vv]elotact*) fail "$path is left" ;; esac
        elif [ -e "$path" ] || [ -L "$path" ]; then
            fail "$path is left"
        fi
    done < "$work/$p.list"
done
project_files > "$work/after.out"
diff -u "$work/before.out" "$work/after.out" > "$work/stray.out" || fail "stray files after the purge"
phase "purged, nothing left"
echo "PASS"
