#!/bin/bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the project into an empty prefix and checks the reader's autostart
# entry and systemd user unit with the desktop's and systemd's own checkers.
# startfiles.sh BUILD_DIR CMAKE
set -euo pipefail
build=$1 cmake=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/velotact-startfiles.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in desktop-file-validate systemd-analyze; do
    if ! command -v "$tool" >/dev/null; then
        # Under CI a missing checker fails; elsewhere it is said and skipped.
        [ "${CI:-}" = true ] && fail "$tool is missing (Debian packages desktop-file-utils, systemd)"
        echo "SKIP: $tool is missing (Debian packages desktop-file-utils, systemd)"
        exit 0
    fi
done

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
desktop=$prefix/etc/xdg/autostart/velotact-reader.desktop
unit=$prefix/lib/systemd/user/velotact-reader.service
[ -f "$desktop" ] || fail "no $desktop"
[ -f "$unit" ] || fail "no $unit"

# Both start the program installed beside them.
grep -qx "Exec=$prefix/bin/velotact-reader" "$desktop" || fail "the autostart entry does not start $prefix/bin/velotact-reader"
grep -qx "ExecStart=$prefix/bin/velotact-reader" "$unit" || fail "the unit does not start $prefix/bin/velotact-reader"
grep -qx 'AutostartCondition=GSettings org.gnome.desktop.a11y.applications screen-reader-enabled' "$desktop" \
    || fail "the autostart entry does not wait for the screen-reader setting"

desktop-file-validate "$desktop" > "$work/desktop.out" 2>&1 || { cat "$work/desktop.out"; fail "desktop-file-validate"; }
# Hints are not errors; anything else it prints is.
if grep -v ': hint:' "$work/desktop.out" | grep -q .; then cat "$work/desktop.out"; fail "desktop-file-validate complained"; fi

# verify loads the unit as a user's systemd would and fails when ExecStart
# cannot run; what it only warns about (a bad line it would ignore) it prints
# with the unit's name. Without a login session it needs a runtime directory.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
systemd-analyze --user verify --man=no "$unit" > "$work/unit.out" 2>&1 || { cat "$work/unit.out"; fail "systemd-analyze verify"; }
if grep 'velotact-reader' "$work/unit.out"; then fail "systemd-analyze verify complained about the unit"; fi
grep -qx 'WantedBy=graphical-session.target' "$unit" || fail "the unit is not part of graphical-session.target"
grep -qx 'Restart=on-failure' "$unit" || fail "the unit is not restarted on failure"
echo "PASS: $desktop and $unit"
