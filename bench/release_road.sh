#!/usr/bin/env bash
# From the end of a take (the hold hotkey let go, the toggle hotkey pressed
# again, the panel's ToggleRecording on D-Bus) to the audio's first byte at
# the engine, the complete request, the history row and the text in the
# target window, in the real program with a virtual microphone and the local
# engine stand-in, for takes of 3, 30 and 120 s (bench/road/release_road.cpp
# builds the world). Runs as root: the world has a network namespace of its
# own. ROADS=hold,toggle,dbus chooses the roads; SPEECH=1 fills each take
# with speech instead of a phrase and silence.
#   bench/release_road.sh [build-dir] [runs] [take-seconds ...]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
shift $(($# > 2 ? 2 : $#))
TAKES=("$@")
((${#TAKES[@]})) || TAKES=(3 30 120)
DRIVER=$BUILD_DIR/bench/orvel-release-road
[[ -x $DRIVER ]] || { echo "release road: $DRIVER not built, skipped"; exit 0; }
for tool in Xvfb openbox xterm xdotool pipewire wireplumber pipewire-pulse pactl espeak-ng sox; do
    command -v "$tool" >/dev/null || { echo "release road: $tool missing, skipped"; exit 0; }
done
[[ $(id -u) == 0 ]] || { echo "release road: needs root for its network namespace, skipped"; exit 0; }
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$DRIVER" --runs "$RUNS" --roads "${ROADS:-hold,toggle,dbus}" ${SPEECH:+--speech} "${TAKES[@]}"
