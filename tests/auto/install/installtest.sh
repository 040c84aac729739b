#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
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

source "$(dirname "$0")/hostsession.sh"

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
# The Debian symbols file lists the library's own exports, no more, no less
# (the C++ library's template symbols are optional there and vary by compiler).
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | c++filt \
    | grep -vE '^((typeinfo|typeinfo name) for )?std::|^(__bss_start|_edata|_end|_init|_fini)$' | sort -u)
listed=$(sed -n 's/^ (c++)"\(.*\)@Base" .*/\1/p' "$source/debian/libvelotact0.symbols" | sort -u)
[ "$exported" = "$listed" ] || fail "debian/libvelotact0.symbols is not what the library exports:
$(diff <(echo "$listed") <(echo "$exported") || true)"

for f in bin/velotact-virtualdevice bin/velotact-demo bin/velotact-doctor bin/velotact-reader \
         lib/udev/rules.d/70-velotact.rules \
         include/velotact/Velotact/velotact.h include/velotact/Velotact/velotact_global.h \
         include/velotact/GenericDriver/protocol/brailledevice.h \
         share/velotact/dorazovuzu.ttf share/velotact/translations/GenericDriver_fr.qm; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# The udev rule lets the seat's user open the configured devices: four
# products from P, product Q, every product of vendor B, on the USB device
# and on the HID device.
hex4() { printf '%04x' "$(( $1 ))"; }
HEX4() { printf '%04X' "$(( $1 ))"; }
{
    echo '# Braille displays driven by Velotact: the user logged in at the seat may'
    echo '# open their hidraw nodes (USB ids from the build configuration).'
    for offset in 0 1 2 3; do
        echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$(hex4 "$vendor_a")\", ATTRS{idProduct}==\"$(hex4 "$product_p + $offset")\", TAG+=\"uaccess\""
    done
    echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$(hex4 "$vendor_a")\", ATTRS{idProduct}==\"$(hex4 "$product_q")\", TAG+=\"uaccess\""
    echo "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$(hex4 "$vendor_b")\", TAG+=\"uaccess\""
    echo '# The same ids on the HID device above the node: a device made in'
    echo '# software (uhid) has no USB parent.'
    for offset in 0 1 2 3; do
        echo "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:$(HEX4 "$vendor_a"):$(HEX4 "$product_p + $offset").*\", TAG+=\"uaccess\""
    done
    echo "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:$(HEX4 "$vendor_a"):$(HEX4 "$product_q").*\", TAG+=\"uaccess\""
    echo "SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:$(HEX4 "$vendor_b"):*\", TAG+=\"uaccess\""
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
german_windows "$prefix/share/velotact/BrailleTables"

host_session cmake "$work/cmake-build/velotact-minimal-host" "$prefix/bin/velotact-virtualdevice"
host_session pkgconfig "$work/pkgconfig-host" "$prefix/bin/velotact-virtualdevice"

# The installed demonstration runs from / on its own virtual device.
(cd / && exec env -u VELOTACT_DATA_DIR QT_QPA_PLATFORM=offscreen "$prefix/bin/velotact-demo") \
    > "$work/demo.out" 2>&1 || fail "the installed demo failed"
grep -q "^velotact-demo: OK" "$work/demo.out" || fail "the installed demo did not end with OK"

# A prefix moved as a whole still finds its data next to its library.
mv "$prefix" "$work/moved"
# The programs' run paths name the prefix where it was.
host_session moved "$work/cmake-build/velotact-minimal-host" "$work/moved/bin/velotact-virtualdevice" \
    "$work/moved/${libdir#"$prefix"/}"
echo "PASS"
