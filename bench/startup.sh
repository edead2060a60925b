#!/usr/bin/env bash
# Start-up and idle cost of orvel-voice under Xvfb with a private session
# bus, beside a bare WebKitGTK window (MiniBrowser) in the same run:
#  - time from exec to the main window's map event (read from the X server
#    as it happens, not polled);
#  - the start-up's CPU time, from exec until the process tree is quiet (no
#    more than QUIET_MS of CPU in each of three seconds in a row, at least 5 s
#    after the window appeared, at most SETTLE_MAX s), and how long that took;
#  - CPU time and wake-ups (context switches of every thread) while idle for
#    30 s after that, by the program and the web processes it started, the
#    CPU of child programs that ran and ended in between counted too;
#  - how many child programs the tree started while idle;
#  - resident memory once idle, the program alone and with its processes;
#  - where that idle CPU and those wake-ups went, by process and thread name.
# The program is measured twice: on its first run (the onboarding shows) and
# set up (onboarding done: the frame and the overlay's idle dot show). A
# sound server runs as on every desktop (PipeWire with its Pulse server and a
# virtual microphone) unless NO_SOUND_SERVER=1 or its programs are missing,
# and once the window is up a window manager (openbox) unless NO_WM=1.
#   bench/startup.sh [build-dir] [runs] [idle-seconds] [settle-max-seconds]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
IDLE_SECS=${3:-30}
SETTLE_MAX=${4:-60}
QUIET_MS=${QUIET_MS:-50}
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

# The desktop's sound server, with a microphone as a desk would have.
if [[ -z ${NO_SOUND_SERVER:-} ]] && command -v pipewire >/dev/null && command -v wireplumber >/dev/null &&
    command -v pipewire-pulse >/dev/null && command -v pactl >/dev/null; then
    pipewire >"$WORK/pipewire.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break; sleep 0.05; done
    wireplumber >"$WORK/wireplumber.log" 2>&1 &
    PIDS+=($!)
    pipewire-pulse >"$WORK/pipewire-pulse.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    mkfifo "$WORK/mic.fifo"
    pactl load-module module-pipe-source source_name=deskmic file="$WORK/mic.fifo" \
        format=s16le rate=16000 channels=1 >/dev/null && pactl set-default-source deskmic
    echo "sound server: $(pactl info 2>/dev/null | sed -n 's/^Server Name: //p')"
else
    echo "sound server: none"
fi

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

# A process's CPU and that of the children it waited for (programs it ran
# and that ended): fields 14-17 of its stat, after the command name, which
# may hold spaces.
ticks_of() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13 + $14 + $15}' || echo 0; }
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

# Waits until the process tree of $1 is quiet (see the top), from at least
# 5 s after the window appeared; prints the seconds waited.
wait_quiet() {
    local pid=$1 waited=0 quiet=0 before now
    sleep 5
    waited=5
    before=$(tree_sum ticks_of "$pid")
    while ((waited < SETTLE_MAX && quiet < 3)); do
        sleep 1
        waited=$((waited + 1))
        now=$(tree_sum ticks_of "$pid")
        if (((now - before) * 1000 / HZ <= QUIET_MS)); then quiet=$((quiet + 1)); else quiet=0; fi
        before=$now
    done
    echo "$waited"
}

# One line per thread of the process tree of $1: "process:thread tid ns
# wake-ups", the thread's CPU time in nanoseconds (schedstat; the clock ticks
# of stat are 10 ms coarse, more than most idle threads use in 30 s) and its
# context switches so far, voluntary and not (each one a wake-up).
thread_times() {
    local p t comm ns switches
    for p in $(tree "$1"); do
        # Threads and processes may end while they are read.
        comm=$({ tr ' ' _ <"/proc/$p/comm"; } 2>/dev/null) || continue
        for t in /proc/"$p"/task/*; do
            { read -r ns _ <"$t/schedstat"; } 2>/dev/null || continue
            switches=$(awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }' \
                "$t/status" 2>/dev/null) || continue
            echo "$comm:$({ tr ' ' _ <"$t/comm"; } 2>/dev/null) ${t##*/} $ns $switches"
        done
    done
}

# Where the idle CPU and wake-ups went: the difference of two thread_times
# lists (a thread that started in between counts from zero), summed by
# process and thread name, largest first, from BREAKDOWN_MIN_MS or
# BREAKDOWN_MIN_WAKEUPS on.
breakdown() {
    awk -v min="${BREAKDOWN_MIN_MS:-3}" -v min_wakeups="${BREAKDOWN_MIN_WAKEUPS:-30}" '
        FNR == NR { before[$2] = $3; woke_before[$2] = $4; next }
        { used[$1] += $3 - before[$2]; woke[$1] += $4 - woke_before[$2]; n[$1]++ }
        END {
            for (k in used) {
                ms = used[k] / 1e6
                if (ms >= min || woke[k] >= min_wakeups)
                    printf "    %6.0f ms  %6d wake-ups  %s%s\n", ms, woke[k], k,
                        (n[k] > 1 ? " (x" n[k] ")" : "")
            }
        }' "$1" "$2" | sort -rn
}

# Wake-ups of the whole tree between two thread_times lists.
wakeups_between() {
    awk 'FNR == NR { b[$2] = $4; next } { w += $4 - b[$2] } END { printf "%d", w }' "$1" "$2"
}

# Start-up and idle cost of the process tree of $1 (started at $3, ns):
# start-up CPU until quiet, then CPU over IDLE_SECS, then RSS, then where
# the idle CPU went by process and thread.
idle_report() {
    local label=$1 pid=$2 started=$3 settled before after wm=
    # A window manager, as every desktop has, from once the window is up (the
    # map read above needs the root's own events): it names the active
    # window, whose changes the idle loop listens for instead of asking.
    if [[ -z ${NO_WM:-} ]] && command -v openbox >/dev/null; then
        openbox >>"$WORK/openbox.log" 2>&1 &
        wm=$!
    fi
    settled=$(wait_quiet "$pid")
    before=$(tree_sum ticks_of "$pid")
    thread_times "$pid" >"$WORK/threads-before"
    echo "$label start-up: CPU $((before * 1000 / HZ)) ms until quiet, $(((MAPPED_AT - started) / 1000000)) ms" \
        "to the window and ${settled} s more to quiet"
    # Child programs started while idle: the programs executed in the tree
    # (the counters follow new children), by the kernel's tracepoint where
    # perf may read it.
    local forks=unknown
    if command -v perf >/dev/null &&
        perf stat -x, -e sched:sched_process_exec -p "$pid" -o "$WORK/forks" -- sleep 0.01 >/dev/null 2>&1; then
        perf stat -x, -e sched:sched_process_exec -p "$(tree "$pid" | paste -sd,)" \
            -o "$WORK/forks" -- sleep "$IDLE_SECS" >/dev/null 2>&1 || true
        forks=$(awk -F, '/sched_process_exec/ { n += $1 } END { print n + 0 }' "$WORK/forks")
    else
        sleep "$IDLE_SECS"
    fi
    after=$(tree_sum ticks_of "$pid")
    thread_times "$pid" >"$WORK/threads-after"
    echo "$label idle ${IDLE_SECS}s: CPU $(((after - before) * 1000 / HZ)) ms (with its web processes" \
        "and ended child programs); child programs started: $forks;" \
        "RSS $(rss_kb "$pid") KiB alone, $(tree_sum rss_kb "$pid") KiB with its web processes"
    # The total above counts whole clock ticks of 10 ms per process, coarse
    # beside a bare window's few tens of ms; this one sums the threads to the
    # nanosecond (a thread that ended in between is missing from it).
    echo "  idle CPU summed by thread: $(awk 'FNR == NR { b[$2] = $3; next } { t += $3 - b[$2] }
        END { printf "%.0f", t / 1e6 }' "$WORK/threads-before" "$WORK/threads-after") ms;" \
        "wake-ups (context switches of every thread): $(wakeups_between "$WORK/threads-before" \
        "$WORK/threads-after");" \
        "by process:thread (${BREAKDOWN_MIN_MS:-3} ms or ${BREAKDOWN_MIN_WAKEUPS:-30} wake-ups and more):"
    breakdown "$WORK/threads-before" "$WORK/threads-after"
    if [[ -n $wm ]]; then
        kill "$wm" 2>/dev/null || true
        wait "$wm" 2>/dev/null || true
    fi
}

# A data folder whose onboarding is done, with the program's defaults and a
# key for the default speech provider: without one the overlay shows the
# "Add API key" hint, not the idle dot (and its page keeps its keep-awake
# worker running, as it does for every state but the idle and hidden ones).
FIXTURE=$(dirname "$0")/../tests/fixtures/config/default.json
set_up_data() {
    mkdir -p "$1"
    python3 - "$FIXTURE" "$1/config.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["onboarding_complete"] = True
d["provider_keys"] = {"groq": "gsk-bench-idle-key"}
d["agreements_accepted"] = True
json.dump(d, open(sys.argv[2], "w"))
PY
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
    if [[ $run == "$RUNS" ]]; then idle_report "orvel-voice, first run" "$pid" "$start"; fi
    kill "$pid"; wait "$pid" 2>/dev/null || true

    if [[ $run == "$RUNS" && -f $FIXTURE ]]; then
        export ORVEL_CONFIG_DIR=$WORK/set-up
        set_up_data "$ORVEL_CONFIG_DIR"
        drain_maps
        start=$(date +%s%N)
        "$BIN" >"$WORK/set-up.log" 2>&1 &
        pid=$!
        PIDS+=($pid)
        if wait_mapped '^Orvel$'; then
            idle_report "orvel-voice, set up" "$pid" "$start"
        else
            echo "startup bench: no window once set up"; tail -5 "$WORK/set-up.log"
        fi
        kill "$pid"; wait "$pid" 2>/dev/null || true
    fi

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
    if [[ $run == "$RUNS" ]]; then idle_report "MiniBrowser (bare WebKitGTK)" "$pid" "$start"; fi
    kill "$pid"; wait "$pid" 2>/dev/null || true
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
echo "exec to main window mapped (ms, $RUNS runs, sorted): $(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')"
echo "median: $(median "${times[@]}") ms"
if ((${#mini_times[@]})); then
    echo "MiniBrowser exec to window mapped, median: $(median "${mini_times[@]}") ms"
fi
