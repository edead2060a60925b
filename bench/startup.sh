#!/usr/bin/env bash
# Start-up and idle cost of orvel-voice under Xvfb with a private session
# bus, beside a bare WebKitGTK window (MiniBrowser) in the same run:
#  - time from exec to the main window's map event (read from the X server
#    as it happens, not polled);
#  - CPU time used while idle for 30 s, from 5 s after the window appeared,
#    by the program and the web processes it started;
#  - resident memory once idle, the program alone and with its processes.
#   bench/startup.sh [build-dir] [runs] [idle-seconds] [settle-seconds]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
IDLE_SECS=${3:-30}
SETTLE_SECS=${4:-5}
BIN=$(realpath "$BUILD_DIR/src/orvel-voice")
for tool in Xvfb dbus-daemon xev xprop stdbuf; do
    command -v "$tool" >/dev/null || { echo "startup bench: $tool missing, skipped"; exit 0; }
done
MINI=
for m in /usr/lib/*/webkit2gtk-4.1/MiniBrowser /usr/libexec/webkit2gtk-4.1/MiniBrowser; do
    [[ -x $m ]] && { MINI=$m; break; }
done

WORK=$(mktemp -d /tmp/orvel-bench-startup.XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run NO_AT_BRIDGE=1
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
read -r -t 10 num <&3 || { echo "startup bench: Xvfb did not start"; exit 1; }
export DISPLAY=:$num
dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$WORK/bus.log" 2>&1 &
PIDS+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
for _ in $(seq 50); do [[ -S $XDG_RUNTIME_DIR/bus ]] && break; sleep 0.1; done

# Every map of a top-level window, as the X server reports it.
coproc MAPS { exec stdbuf -oL xev -root -event substructure 2>/dev/null; }
PIDS+=($MAPS_PID)
# xev has selected the events once it answers; a round trip makes sure.
xprop -root _NET_SUPPORTED >/dev/null 2>&1 || true

# Waits for the map of a top-level window whose name matches $1; sets
# MAPPED_AT to the time (ns) it was read. Fails after 60 s. (No command
# substitution: the co-process's descriptors stay with this shell.)
MAPPED_AT=0
wait_mapped() {
    local pattern=$1 line win name
    while read -r -t 60 -u "${MAPS[0]}" line; do
        [[ $line == MapNotify* ]] || continue
        local now
        now=$(date +%s%N)
        # The mapped window is on the event's second line.
        read -r -t 5 -u "${MAPS[0]}" line || return 1
        [[ $line =~ window\ (0x[0-9a-f]+) ]] || continue
        win=${BASH_REMATCH[1]}
        name=$(xprop -id "$win" WM_NAME 2>/dev/null | sed -n 's/^WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p')
        if [[ $name =~ $pattern ]]; then
            MAPPED_AT=$now
            return 0
        fi
    done
    return 1
}

ticks_of() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree() {
    local p
    echo "$1"
    for p in $(pgrep -P "$1" || true); do tree "$p"; done
}
tree_sum() {
    local fn=$1 total=0 p
    for p in $(tree "$2"); do total=$((total + $($fn "$p"))); done
    echo "$total"
}
HZ=$(getconf CLK_TCK)

# Idle cost of the process tree of $1 over IDLE_SECS: CPU ms, then RSS.
idle_report() {
    local label=$1 pid=$2 before after
    # The start-up's own work (page load, first layout) is not idle time.
    sleep "$SETTLE_SECS"
    before=$(tree_sum ticks_of "$pid")
    sleep "$IDLE_SECS"
    after=$(tree_sum ticks_of "$pid")
    echo "$label idle ${IDLE_SECS}s: CPU $(((after - before) * 1000 / HZ)) ms (with its web processes);" \
        "RSS $(rss_kb "$pid") KiB alone, $(tree_sum rss_kb "$pid") KiB with its web processes"
}

drain_maps() { while read -r -t 0.2 -u "${MAPS[0]}" _; do :; done; }

times=()
mini_times=()
for run in $(seq "$RUNS"); do
    export ORVEL_CONFIG_DIR=$WORK/data-$run
    drain_maps
    start=$(date +%s%N)
    "$BIN" >"$WORK/run-$run.log" 2>&1 &
    pid=$!
    PIDS+=($pid)
    if ! wait_mapped '^Orvel$'; then
        echo "startup bench: no window in run $run"; tail -5 "$WORK/run-$run.log"; exit 1
    fi
    times+=($(((MAPPED_AT - start) / 1000000)))
    if [[ $run == "$RUNS" ]]; then idle_report "orvel-voice" "$pid"; fi
    kill "$pid"; wait "$pid" 2>/dev/null || true

    [[ -n $MINI ]] || continue
    drain_maps
    start=$(date +%s%N)
    "$MINI" "data:text/html,<title>Bare</title><p>bare web view</p>" >"$WORK/mini-$run.log" 2>&1 &
    pid=$!
    PIDS+=($pid)
    if ! wait_mapped '.'; then
        echo "startup bench: MiniBrowser showed no window"; MINI=; kill "$pid"; continue
    fi
    mini_times+=($(((MAPPED_AT - start) / 1000000)))
    if [[ $run == "$RUNS" ]]; then idle_report "MiniBrowser (bare WebKitGTK)" "$pid"; fi
    kill "$pid"; wait "$pid" 2>/dev/null || true
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "exec to main window mapped (ms, $RUNS runs, sorted): $(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')"
echo "median: $(median "${times[@]}") ms"
if ((${#mini_times[@]})); then
    echo "MiniBrowser exec to window mapped, median: $(median "${mini_times[@]}") ms"
fi
