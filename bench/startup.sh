#!/usr/bin/env bash
# Start-up of orvel-voice under Xvfb with a private session bus: time from
# exec to the main window being mapped, and the resident memory once idle
# (the program alone, and with the web processes it started).
#   bench/startup.sh [build-dir] [runs]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
BIN=$(realpath "$BUILD_DIR/src/orvel-voice")
for tool in Xvfb dbus-daemon xdotool; do
    command -v "$tool" >/dev/null || { echo "startup bench: $tool missing, skipped"; exit 0; }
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

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
tree_rss_kb() {
    local total=0 p
    for p in $1 $(pgrep -P "$1" || true); do total=$((total + $(rss_kb "$p"))); done
    echo "$total"
}

times=()
for run in $(seq "$RUNS"); do
    export ORVEL_CONFIG_DIR=$WORK/data-$run
    start=$(date +%s%N)
    "$BIN" >"$WORK/run-$run.log" 2>&1 &
    pid=$!
    PIDS+=($pid)
    if ! xdotool search --sync --onlyvisible --name '^Orvel$' >/dev/null 2>&1; then
        echo "startup bench: no window in run $run"; tail -5 "$WORK/run-$run.log"; exit 1
    fi
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    if [[ $run == "$RUNS" ]]; then
        sleep 5
        echo "idle RSS: orvel-voice $(rss_kb "$pid") KiB, with its web processes $(tree_rss_kb "$pid") KiB"
    fi
    kill "$pid"; wait "$pid" 2>/dev/null || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "exec to main window mapped (ms, $RUNS runs, sorted): $sorted"
echo "median: $(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p") ms"
