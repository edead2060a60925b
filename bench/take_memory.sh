#!/usr/bin/env bash
# Resident memory of the program and of its web processes over many short
# dictations on the hold road (the world of bench/release_road.sh): after the
# first take, at 20, then every 50. Growth between the counts is what a take
# leaves behind. Runs as root: the world has a network namespace of its own.
#   bench/take_memory.sh [build-dir] [takes]
set -euo pipefail
BUILD_DIR=${1:-build}
TAKES=${2:-200}
DRIVER=$BUILD_DIR/bench/orvel-release-road
[[ -x $DRIVER ]] || { echo "take memory: $DRIVER not built, skipped"; exit 0; }
for tool in Xvfb openbox xterm xdotool pipewire wireplumber pipewire-pulse pactl espeak-ng sox; do
    command -v "$tool" >/dev/null || { echo "take memory: $tool missing, skipped"; exit 0; }
done
[[ $(id -u) == 0 ]] || { echo "take memory: needs root for its network namespace, skipped"; exit 0; }
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$DRIVER" --memory "$TAKES"
