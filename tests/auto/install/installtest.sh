#!/bin/bash
# Installs the project into an empty prefix, checks the installed tree, builds
# examples/minimal-host against that prefix alone, once through the CMake
# package and once through pkg-config, and runs each build from / against the
# installed virtual device with a German locale: the device must receive the
# German table's cells, found through the library's own location. Then runs
# the installed demo, and the example once more with the prefix moved away.
#
# installtest.sh BUILD_DIR SOURCE_DIR CMAKE GENERATOR CXX VENDOR_A PRODUCT_P PRODUCT_Q VENDOR_B
set -euo pipefail
build=$1 source=$2 cmake=$3 generator=$4 cxx=$5
vendor_a=$6 product_p=$7 product_q=$8 vendor_b=$9

work=$(mktemp -d "${TMPDIR:-/tmp}/velotact-install.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.log "$work"/*.out; do
        [ -f "$f" ] && { echo "--- ${f##*/}" >&2; tail -n 40 "$f" >&2; }
    done
    exit 1
}

# Waits up to 90 s for a fixed string in a file (the machine may be busy).
wait_for() {
    local file=$1 text=$2 pid=${3:-}
    for _ in $(seq 900); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            grep -qF -- "$text" "$file" 2>/dev/null && return 0
            fail "process ended before \"$text\" appeared in ${file##*/}"
        fi
        sleep 0.1
    done
    fail "\"$text\" did not appear in ${file##*/}"
}

# --- The installed tree -------------------------------------------------------
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || fail "cmake --install"
(cd "$prefix" && find . | sort) > "$work/tree.out"
echo "installed tree:"
cat "$work/tree.out"

library=$(find "$prefix" -name 'libVelotact.so.*.*' -type f)
[ -n "$library" ] || fail "no versioned libVelotact.so"
libdir=$(dirname "$library")
[ -L "$libdir/libVelotact.so" ] || fail "no development link libVelotact.so"
soname=$(objdump -p "$library" | awk '/SONAME/ { print $2 }')
[ "$soname" = libVelotact.so.0 ] || fail "SONAME is '$soname'"
# Of the library's own code, only the host object and the device record are
# exported (besides what the linker and the C++ library's templates add).
others=$(nm -D --defined-only "$library" | awk '{ print $3 }' | c++filt \
    | grep -vE '^((non-virtual thunk to )?Velotact::Velotact::|BrailleDriver::BrailleDevice::)' \
    | grep -vE '^(vtable|typeinfo|typeinfo name) for (Velotact::Velotact|BrailleDriver::BrailleDevice)$' \
    | grep -vE '^((typeinfo|typeinfo name) for )?std::|^(__bss_start|_edata|_end|_init|_fini)$' || true)
[ -z "$others" ] || fail "exported beyond the two public classes: $others"

for f in bin/velotact-virtualdevice bin/velotact-demo bin/velotact-doctor bin/velotact-reader \
         lib/udev/rules.d/70-velotact.rules \
         include/velotact/Velotact/velotact.h include/velotact/Velotact/velotact_global.h \
         include/velotact/GenericDriver/protocol/brailledevice.h \
         share/velotact/dorazovuzu.ttf share/velotact/translations/GenericDriver_fr.qm; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# The udev rule lets the seat's user open the configured devices: four
# products from P, product Q, every product of vendor B.
hex4() { printf '%04x' "$(( $1 ))"; }
{
    echo '# Braille displays driven by Velotact: the user logged in at the seat may'
    echo '# open their hidraw nodes (USB ids from the build configuration).'
    for offset in 0 1 2 3; do
        echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$(hex4 "$vendor_a")\", ATTRS{idProduct}==\"$(hex4 "$product_p + $offset")\", TAG+=\"uaccess\""
    done
    echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$(hex4 "$vendor_a")\", ATTRS{idProduct}==\"$(hex4 "$product_q")\", TAG+=\"uaccess\""
    echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$(hex4 "$vendor_b")\", TAG+=\"uaccess\""
} > "$work/udev-expected.out"
diff -u "$work/udev-expected.out" "$prefix/lib/udev/rules.d/70-velotact.rules" > "$work/udev-diff.out" \
    || fail "the installed udev rule is not the one for the configured ids: $(cat "$work/udev-diff.out")"
# Every installed program finds the installed library through its run path.
for program in "$prefix"/bin/*; do
    ! ldd "$program" | grep -q "not found" || fail "${program##*/} misses a library: $(ldd "$program")"
    used=$(ldd "$program" | awk '/libVelotact/ { print $3 }')
    [ -z "$used" ] || [ "$(readlink -f "$used")" = "$(readlink -f "$library")" ] \
        || fail "${program##*/} uses $used"
done
for table in "$source"/Velotact/BrailleTables/*; do
    cmp -s "$table" "$prefix/share/velotact/BrailleTables/${table##*/}" || fail "${table##*/} is not installed"
done
[ -f "$(find "$prefix" -name VelotactConfig.cmake)" ] || fail "no VelotactConfig.cmake"
[ -f "$(find "$prefix" -name VelotactConfigVersion.cmake)" ] || fail "no VelotactConfigVersion.cmake"
pcfile=$(find "$prefix" -name velotact.pc)
[ -f "$pcfile" ] || fail "no velotact.pc"
! grep -E 'tst_|bench|tablegen|fontgen|simulatorpicture|minimal-host' "$work/tree.out" \
    || fail "tests, benchmarks or generators are installed"

# --- The example, built against the prefix alone ------------------------------
mkdir "$work/src"
cp "$source/examples/minimal-host/CMakeLists.txt" "$source/examples/minimal-host/main.cpp" "$work/src/"
"$cmake" -S "$work/src" -B "$work/cmake-build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" > "$work/cmake-configure.log" 2>&1 \
    || fail "configuring the example"
"$cmake" --build "$work/cmake-build" > "$work/cmake-build.log" 2>&1 || fail "building the example"
grep -q "^Velotact_DIR:PATH=$prefix/" "$work/cmake-build/CMakeCache.txt" || fail "Velotact found outside the prefix"
! grep -rlF -- "$source" "$work/cmake-build" || fail "the example's build refers to the source tree"

export PKG_CONFIG_PATH=${pcfile%/*}
[ "$(pkg-config --modversion velotact)" = 0.1.0 ] || fail "pkg-config version"
# Qt is built with reduced relocations: its users compile with -fPIC.
# shellcheck disable=SC2046
"$cxx" -std=c++17 -fPIC -o "$work/pkgconfig-host" "$work/src/main.cpp" \
    $(pkg-config --cflags --libs velotact) -Wl,-rpath,"$(pkg-config --variable=libdir velotact)" \
    > "$work/pkgconfig-build.log" 2>&1 || fail "building the example through pkg-config"

# --- Sessions ------------------------------------------------------------------
# The example's two lines, the windows the device shows (40 cells), in
# German and, to show that the check can tell, in French.
expected=$(/usr/bin/python3 - "$prefix/share/velotact/BrailleTables" <<'PY'
import sys
def table(path):
    cells = {}
    for line in open(path, encoding='latin-1'):
        line = line.strip()
        if not line or line.startswith(';') or '=' not in line:
            continue
        code, dots = line.split('=', 1)
        if code.isdigit() and int(code) not in cells:
            cells[int(code)] = [sum(1 << (int(d) - 1) for d in c if d in '12345678') for c in dots.split('.')]
    return cells
def line_cells(cells, text):
    return [c for ch in text for c in cells.get(ord(ch), [0])]
def window(cells, start):
    part = cells[start:start + 40]
    return ''.join(chr(0x2800 + c) for c in part + [0] * (40 - len(part)))
lines = ["Grüße aus Köln: der Bäcker öffnet um acht, die Straße ist noch still.",
         "Zweite Zeile: Übung macht den Meister."]
de = table(sys.argv[1] + '/dotwave-de.dbr')
fr = table(sys.argv[1] + '/French2017.dbr')
first = line_cells(de, lines[0])
print(window(first, 0))
print(window(first, 40))
print(window(line_cells(de, lines[1]), 0))
print(window(line_cells(fr, lines[0]), 0))
PY
) || fail "reading the German table"
mapfile -t windows <<< "$expected"
[ "${windows[0]}" != "${windows[3]}" ] || fail "German and French cells do not differ"

mkdir "$work/nodata"
# session NAME HOST [PREFIX]: the virtual device of PREFIX (default: the
# install prefix) and the host, driven through one short session.
session() {
    local name=$1 host=$2 root=${3:-$prefix} moved=
    # The programs' run paths name the prefix where it was.
    [ "$root" = "$prefix" ] || moved=yes
    mkfifo "$work/$name.fifo"
    LC_ALL=C.UTF-8 "$root/bin/velotact-virtualdevice" --length 40 < "$work/$name.fifo" \
        > "$work/$name-device.out" 2> "$work/$name-device.log" &
    local device=$!
    pids+=("$device")
    exec 3> "$work/$name.fifo"
    wait_for "$work/$name-device.out" / "$device"
    local pty
    pty=$(head -n 1 "$work/$name-device.out")

    # From /, with no data directory but the prefix's: only the library's
    # own location can lead to the German tables.
    (cd / && exec env -u VELOTACT_DATA_DIR LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 \
        ${moved:+LD_LIBRARY_PATH="$root/${libdir#"$prefix"/}"} \
        XDG_DATA_HOME="$work/nodata" XDG_DATA_DIRS="$work/nodata" VELOTACT_SERIAL_PORTS="$pty" \
        QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="velotact.tables.debug=true" \
        "$host" 1 120 > "$work/$name-host.out" 2> "$work/$name-host.log") &
    local hostpid=$!
    pids+=("$hostpid")

    wait_for "$work/$name-device.log" "${windows[0]}" "$hostpid"
    printf 'command 80\ncommand 0\n' >&3     # pan right
    wait_for "$work/$name-device.log" "${windows[1]}" "$hostpid"
    printf 'command 80\ncommand 0\n' >&3     # pan right at the end: the host shows its next line
    wait_for "$work/$name-host.out" "line 2 shown" "$hostpid"
    wait_for "$work/$name-device.log" "${windows[2]}" "$hostpid"
    printf 'route 1 6\n' >&3                 # routing key over the sixth cell
    wait_for "$work/$name-host.out" "line 2 shown, cursor at 5" "$hostpid"
    printf 'function 1\n' >&3
    wait "$hostpid" || fail "$name: the example ended with status $?"
    printf 'quit\n' >&3
    exec 3>&-
    wait "$device" || true
    ! grep -q "not loaded from any of" "$work/$name-host.log" || fail "$name: a table fell back to the built-in one"
    echo "$name: German cells shown from /"
}
session cmake "$work/cmake-build/velotact-minimal-host"
session pkgconfig "$work/pkgconfig-host"

# The installed demonstration runs from / on its own virtual device.
(cd / && exec env -u VELOTACT_DATA_DIR QT_QPA_PLATFORM=offscreen "$prefix/bin/velotact-demo") \
    > "$work/demo.out" 2>&1 || fail "the installed demo failed"
grep -q "^velotact-demo: OK" "$work/demo.out" || fail "the installed demo did not end with OK"

# A prefix moved as a whole still finds its data next to its library.
mv "$prefix" "$work/moved"
session moved "$work/cmake-build/velotact-minimal-host" "$work/moved"
echo "PASS"
