#!/usr/bin/env bash
# The desktop case of the sound tests: runs them while a PulseAudio server of
# their own is reachable, as on a desktop, where the system's ALSA
# configuration (libasound2-plugins' pulse hook) makes the server the default
# device. Checks first that the system's default device does reach it, then
# that the sound tests pass and that none of them reached it.
# Usage: scripts/sound-server-check.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$1
shift

runtime=$(mktemp -d)
server_log=$runtime/server.log
server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap stop_server EXIT

# A desktop session's server: found through XDG_RUNTIME_DIR, its sink a null
# one so that nothing is heard. Its home (cookie, state) is the throwaway
# folder too. Run as root it warns and carries on.
export XDG_RUNTIME_DIR=$runtime
HOME=$runtime pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
  --load=module-null-sink --load="module-native-protocol-unix auth-anonymous=1" \
  --disable-shm=yes --log-level=info --log-target=stderr 2> "$server_log" &
server_pid=$!
for _ in $(seq 100); do
  HOME=$runtime pactl info > /dev/null 2>&1 && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_log"; exit 1; }
  sleep 0.1
done
HOME=$runtime pactl info > /dev/null

# Every client the server accepted so far.
connections() { grep -c 'client.c: Created' "$server_log" || true; }

before=$(connections)
# The bundled sample, briefly, on the system's default device (leak checking
# off: the server's client library keeps some memory to the end).
ASAN_OPTIONS=detect_leaks=0 "$build_dir/bin/corvana-play" -q --duration 0.1 > /dev/null
if (($(connections) == before)); then
  echo "sound-server-check: the system's default device did not reach the test server," \
    "so this check would show nothing (is libasound2-plugins installed?)" >&2
  exit 1
fi

before=$(connections)
ctest --test-dir "$build_dir" -L sound --output-on-failure "$@"
if (($(connections) != before)); then
  echo "sound-server-check: the sound tests reached the machine's sound server:" >&2
  grep 'client.c: Created' "$server_log" | tail -n "+$((before + 1))" >&2
  exit 1
fi
echo "sound-server-check: the sound tests passed with a sound server running and never reached it"
