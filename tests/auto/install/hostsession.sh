# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared by the install and package tests, sourced: failing with the logs,
# waiting for output, the German windows the example must put on the line,
# and one session of the example against a virtual device. The caller
# defines $work (a scratch directory) and a pids array of processes to end
# on exit.

# Fails the test, with the end of every log and output of $work.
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

# german_windows TABLE_DIR: sets windows[] to the example's two lines as the
# device shows them (40 cells) in German, and windows[3] to the first window
# in French, to show that the check can tell.
german_windows() {
    local expected
    expected=$(/usr/bin/python3 - "$1" <<'PY'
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
}

# host_session NAME HOST DEVICE [LIBRARY_PATH]: the virtual device program
# DEVICE and the example HOST, driven through one short session from /
# with a German locale; the device must receive windows[0..2]. Data is
# looked for in no data directory of the environment: only the library's
# own location can lead to the German tables.
host_session() {
    local name=$1 host=$2 device_program=$3 library_path=${4:-}
    mkdir -p "$work/nodata"
    mkfifo "$work/$name.fifo"
    LC_ALL=C.UTF-8 "$device_program" --length 40 < "$work/$name.fifo" \
        > "$work/$name-device.out" 2> "$work/$name-device.log" &
    local device=$!
    pids+=("$device")
    exec 3> "$work/$name.fifo"
    wait_for "$work/$name-device.out" / "$device"
    local pty
    pty=$(head -n 1 "$work/$name-device.out")

    (cd / && exec env -u VELOTACT_DATA_DIR LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 \
        ${library_path:+LD_LIBRARY_PATH="$library_path"} \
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
