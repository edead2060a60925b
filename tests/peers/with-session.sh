#!/usr/bin/env bash
# Runs one command in a throw-away desktop session, for script-driven tests:
# HOME and the XDG folders in a temp folder, a private session bus, and on request
# an Xvfb display (--x11; --wm adds openbox) and a PipeWire stack with a virtual
# microphone (--audio). Every peer started here is ended by its PID afterwards.
#
#   tests/peers/with-session.sh [--x11] [--wm] [--audio] [--keep] -- command [args...]
#
# The command sees ORVEL_TEST_ROOT (the temp folder), ORVEL_TEST_PEER_PIDS (PIDs
# of the peers, space separated) and, with --audio, ORVEL_TEST_MIC_FIFO (write raw
# 16 kHz mono s16le there; the source is "testmic", the null sink "testsink").
# The script exits with the command's status. --keep leaves the temp folder.
set -euo pipefail

want_x11=0 want_wm=0 want_audio=0 keep=0
while (($#)); do
    case $1 in
        --x11) want_x11=1 ;;
        --wm) want_x11=1 want_wm=1 ;;
        --audio) want_audio=1 ;;
        --keep) keep=1 ;;
        --) shift; break ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) echo "with-session: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
(($#)) || { echo "with-session: no command given" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/orvel-session-XXXXXX")
pids=()

# Everything below a PID, children before grandchildren.
descendants() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# True while the PID runs (a zombie waiting to be reaped does not count).
alive() {
    local stat
    stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# Sends SIGTERM, and SIGKILL to what still runs after 3 s.
end_pids() {
    local pid i
    (($#)) || return 0
    kill "$@" 2>/dev/null
    for pid in "$@"; do
        for ((i = 0; i < 150; i++)); do
            alive "$pid" || break
            sleep 0.02
        done
        alive "$pid" && kill -KILL "$pid" 2>/dev/null
    done
    return 0
}

cleanup() {
    local status=$?
    set +e
    local pid below=()
    # What the peers started themselves (bus-activated services) goes first, while
    # its parents still live to reap it; then the peers, newest first.
    for pid in "${pids[@]}"; do
        below+=($(descendants "$pid"))
    done
    end_pids "${below[@]}"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        end_pids "${pids[i]}"
        wait "${pids[i]}" 2>/dev/null
    done
    ((keep)) || rm -rf "$root"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for SECONDS command...: polls until the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.02
    done
}

export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_HOME=$HOME/.local/share XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$root/run
export NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER \
    PIPEWIRE_REMOTE PIPEWIRE_NODE SWAYSOCK
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" \
    "$XDG_RUNTIME_DIR" "$root/logs"
chmod 700 "$XDG_RUNTIME_DIR" "$HOME"
export ORVEL_TEST_ROOT=$root

# Private session bus; the daemon writes its address once it listens.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=3 3>"$root/bus-address" 2>>"$root/logs/dbus-daemon.log" &
pids+=("$!")
wait_for 10 test -s "$root/bus-address" || { echo "with-session: dbus-daemon did not start" >&2; exit 1; }
read -r DBUS_SESSION_BUS_ADDRESS <"$root/bus-address"
export DBUS_SESSION_BUS_ADDRESS

if ((want_x11)); then
    # -displayfd: Xvfb picks a free display number and writes it when ready.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$root/display" \
        >>"$root/logs/xvfb.log" 2>&1 &
    pids+=("$!")
    wait_for 15 test -s "$root/display" || { echo "with-session: Xvfb did not start" >&2; exit 1; }
    read -r display_number <"$root/display"
    export DISPLAY=":$display_number"
    wait_for 15 xdpyinfo || { echo "with-session: Xvfb does not answer" >&2; exit 1; }
    if ((want_wm)); then
        openbox --sm-disable >>"$root/logs/openbox.log" 2>&1 &
        pids+=("$!")
        wm_ready() {
            local check
            check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
            check=${check##*# }
            [[ $check == 0x* ]] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1
        }
        wait_for 15 wm_ready || { echo "with-session: openbox did not start" >&2; exit 1; }
    fi
fi

if ((want_audio)); then
    pipewire >>"$root/logs/pipewire.log" 2>&1 &
    pids+=("$!")
    wait_for 60 test -S "$XDG_RUNTIME_DIR/pipewire-0" || {
        echo "with-session: pipewire did not start" >&2
        exit 1
    }
    wireplumber >>"$root/logs/wireplumber.log" 2>&1 &
    pids+=("$!")
    pipewire-pulse >>"$root/logs/pipewire-pulse.log" 2>&1 &
    pids+=("$!")
    wait_for 60 pactl info || { echo "with-session: pipewire-pulse does not answer" >&2; exit 1; }
    export ORVEL_TEST_MIC_FIFO=$root/testmic.fifo
    pactl load-module module-null-sink sink_name=testsink >/dev/null
    pactl load-module module-pipe-source source_name=testmic "file=$ORVEL_TEST_MIC_FIFO" \
        format=s16le rate=16000 channels=1 >/dev/null
    default_is() { [[ $(pactl "get-default-$1") == "$2" ]] || { pactl "set-default-$1" "$2"; false; }; }
    wait_for 10 default_is sink testsink && wait_for 10 default_is source testmic || {
        echo "with-session: the test devices did not become the defaults" >&2
        exit 1
    }
fi

export ORVEL_TEST_PEER_PIDS="${pids[*]}"
# Not exec: the traps above must still end the peers when the command is done.
set +e
"$@"
status=$?
set -e
exit "$status"
