#!/usr/bin/env bash
# Builds the release flavour (build/), runs the benchmarks and prints one table:
# for each input, a minute of audio, the node's decoding time beside the time
# of a loop that calls the library directly, and their ratio; the flac tool
# (no MD5 to check) and ffmpeg (one thread) on the same files when installed,
# timed with hyperfine; then the equalizer's figures. Benchmark progress goes
# to standard error, the table to standard output.
#
# Usage: bench/run.sh [decode_bench flags, e.g. --benchmark_min_time=5 or
#                      --benchmark_repetitions=3 (the table then shows medians)]
set -euo pipefail
cd "$(dirname "$0")/.."

command -v jq > /dev/null || { echo "bench/run.sh needs jq (apt-get install jq)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=$work/inputs
bench_dir=build/bench

# Put before a jq filter: rounding to n decimals.
jq_prelude='def round_to(n): (. * pow(10; n) | round) / pow(10; n);'

# Median wall times in ms of the command $1, a whole program run, and in
# brackets of $2, the same run stopped after a tenth of a second of audio:
# about the program's start-up. "-" when hyperfine or the program is missing.
program_ms() {
  if ! command -v hyperfine > /dev/null || ! command -v "${1%% *}" > /dev/null; then
    echo "-"
    return
  fi
  if hyperfine -N --warmup 1 --runs 10 --export-json "$work/program.json" "$1" "$2" \
    > /dev/null 2>&1; then
    jq -r "$jq_prelude"'.results | map(.median * 1000 | round_to(1))
      | "\(.[0]) (\(.[1]))"' "$work/program.json"
  else
    echo "failed"
  fi
}

# Median processor time (user and system) in ms of $player_runs runs of the
# command in the arguments, its output dropped; "failed" when a run fails.
# Processor time, so that other work on the machine does not count.
player_runs=5
median_run_ms() {
  local runs=() seconds TIMEFORMAT='%3U %3S'
  for ((run = 0; run < player_runs; run++)); do
    seconds=$({ time "$@" > /dev/null 2> /dev/null; } 2>&1) || { echo failed; return; }
    runs+=("$(awk '{ printf "%.1f", ($1 + $2) * 1000 }' <<< "$seconds")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n "$(((player_runs + 1) / 2))p"
}

# Applies the jq filter $2 to each result in the Google Benchmark JSON file
# $1: the medians when the runs were repeated, else the runs. Further
# arguments go to jq.
rows() {
  local file=$1 filter=$2
  shift 2
  jq -r "$@" "$jq_prelude"'.benchmarks as $all
    | ($all | map(select(.aggregate_name == "median"))) as $medians
    | if ($medians | length) > 0 then $medians
      else $all | map(select(.run_type == "iteration")) end
    | .[] | '"$filter" "$file"
}

scripts/build.sh >&2

# The FLAC inputs are synthesized and encoded with libFLAC. The AC-3 ones are
# the test fixtures repeated, unless ffmpeg can encode the synthesized piece.
mkdir -p "$inputs"
"$bench_dir/decode_bench" --write_inputs="$inputs"
if command -v ffmpeg > /dev/null; then
  rm "$inputs"/*.ac3
  encode=(ffmpeg -hide_banner -loglevel error -nostdin -i "$inputs/flac-16bit-44k1.flac" -ar 48000
          -c:a ac3)
  "${encode[@]}" -b:a 192k "$inputs/ac3-stereo-192k.ac3"
  "${encode[@]}" -b:a 448k \
    -af "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.2*c0+0.2*c1|BL=0.7*c0|BR=0.7*c1" \
    "$inputs/ac3-5.1-448k.ac3"
fi

echo "Running the decoding benchmarks (about 10 s per input)..." >&2
"$bench_dir/decode_bench" --inputs="$inputs" --benchmark_out="$work/decode.json" \
  --benchmark_out_format=json "$@" >&2
echo "Running the equalizer benchmark..." >&2
"$bench_dir/bandtone_bench" --benchmark_out="$work/eq.json" --benchmark_out_format=json >&2

echo
jq -r "$jq_prelude"'.context | "Machine: \(.num_cpus) CPUs at \(.mhz_per_cpu) MHz, load average "
  + (.load_avg | map(round_to(2) | tostring) | join(" "))' "$work/decode.json"
echo
echo "Decoding a minute of audio, ms per run: node and direct loop from memory; flac and"
echo "ffmpeg (one thread) as whole program runs, with their start-up alone in brackets"
format="%-22s %7s %9s %9s %12s %15s %15s\n"
printf "$format" input "audio s" node direct node/direct "flac -d" ffmpeg
while IFS=$'\t' read -r kind name audio node direct ratio error; do
  if [[ -n "$error" ]]; then
    printf "%-22s %s\n" "$name" "failed: $error"
    continue
  fi
  flac_ms="-"
  file=$inputs/$name.ac3
  if [[ "$kind" == FLAC ]]; then
    file=$inputs/$name.flac
    flac_ms=$(program_ms "flac -d -s -c '$file'" "flac -d -s --until=0:00.1 -c '$file'")
  fi
  ffmpeg="ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '$file'"
  ffmpeg_ms=$(program_ms "$ffmpeg -f null -" "$ffmpeg -t 0.1 -f null -")
  printf "$format" "$name" "$audio" "$node" "$direct" "$ratio" "$flac_ms" "$ffmpeg_ms"
done < <(rows "$work/decode.json" '(.name | split("/")) as $path
  | [$path[0], $path[1], (.audio_s // 0 | round_to(1)), (.node_ms // 0 | round_to(1)),
     (.direct_ms // 0 | round_to(1)), (."node/direct" // 0 | round_to(3)), .error_message // ""]
  | @tsv')

echo
echo "The whole player, file to 16-bit PCM on standard output (corvana-play -q -o -, equalizer"
echo "off), median processor ms of $player_runs runs with its start-up, beside the direct loop"
format="%-22s %9s %9s %14s\n"
printf "$format" input player direct player/direct
while IFS=$'\t' read -r kind name direct error; do
  [[ -z "$error" ]] || continue
  file=$inputs/$name.ac3
  [[ "$kind" == FLAC ]] && file=$inputs/$name.flac
  player_ms=$(median_run_ms build/bin/corvana-play -q -o - "$file")
  ratio=$(awk -v p="$player_ms" -v d="$direct" 'BEGIN { printf (d > 0 && p + 0 == p) ? "%.3f" : "-", p / d }')
  printf "$format" "$name" "$player_ms" "$direct" "$ratio"
done < <(rows "$work/decode.json" '(.name | split("/")) as $path
  | [$path[0], $path[1], (.direct_ms // 0 | round_to(1)), .error_message // ""] | @tsv')

echo
echo "Playing on a sound device that does not pace (ALSA's null) beside writing 16-bit PCM"
echo "to standard output, median processor ms of $player_runs runs (goal: playing adds at most 5%)"
format="%-22s %9s %9s %14s\n"
printf "$format" input device "-o -" device/stdout
while IFS=$'\t' read -r kind name error; do
  [[ -z "$error" ]] || continue
  file=$inputs/$name.ac3
  [[ "$kind" == FLAC ]] && file=$inputs/$name.flac
  device_ms=$(median_run_ms build/bin/corvana-play -q -d null "$file")
  stdout_ms=$(median_run_ms build/bin/corvana-play -q -o - "$file")
  ratio=$(awk -v p="$device_ms" -v s="$stdout_ms" \
    'BEGIN { printf (s > 0 && p + 0 == p) ? "%.3f" : "-", p / s }')
  printf "$format" "$name" "$device_ms" "$stdout_ms" "$ratio"
done < <(rows "$work/decode.json" '(.name | split("/")) as $path
  | [$path[0], $path[1], .error_message // ""] | @tsv')

echo
echo "Equalizer on stereo blocks of 1024 frames (eq_process is WholeCall)"
format="%-22s %9s %13s\n"
printf "$format" case ns/sample "vs PlainLoop"
plain=$(rows "$work/eq.json" 'select(.name == "PlainLoop") | .per_sample')
rows "$work/eq.json" '[.name, (.per_sample * 1e9 | round_to(2)),
    (if $plain == "" then "-" else .per_sample / ($plain | tonumber) | round_to(2) end)] | @tsv' \
  --arg plain "$plain" |
  while IFS=$'\t' read -r name ns relative; do
    printf "$format" "$name" "$ns" "$relative"
  done
