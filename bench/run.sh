#!/usr/bin/env bash
# Builds the release flavour (build/), runs the benchmarks and prints one table:
# for each input, a minute of audio, the node's decoding time beside the time
# of a loop that calls the library directly, and their ratio; the flac tool
# (no MD5 to check) and ffmpeg (one thread) on the same files when installed,
# timed with hyperfine; then the whole player beside the direct loop built as
# a program of its own (bench/direct_decode), and beside itself playing on a
# device; for AC-3 the whole player beside the independent floor
# (bench/ac3_floor: liba52 with a conversion of its own), in processor time
# and, when valgrind is installed, in instructions; the Ogg Vorbis and Opus
# reader node beside the plain loop on its library (bench/ogg_floor), the same
# way; then the equalizer's figures. Benchmark progress goes to standard error, the tables to standard
# output.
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

# The tables held to goals of a few percent (the AC-3 floor, start-up) take
# the median of more samples than the others: one sample's time moves by
# several percent on a shared machine.
precise_samples=25

# Whole program runs are timed by processor time (user and system), so that
# other work on the machine does not count. The shell's `time` counts whole
# milliseconds; a sample is therefore several runs, and its time per run is
# precise to a fraction of a millisecond.
runs_per_sample=5
samples=9

# Which time sample_ms takes: processor time (user and system), or, for
# start-up, which also waits on the system, wall time.
clock=processor

# Processor (or wall) ms per run of one sample: $runs_per_sample runs of the
# command in the arguments, its output dropped; "failed" when a run fails.
sample_ms() {
  local seconds TIMEFORMAT='%3U %3S'
  [[ "$clock" == wall ]] && TIMEFORMAT='%3R 0'
  seconds=$({ time for ((run = 0; run < runs_per_sample; run++)); do
    "$@" > /dev/null 2> /dev/null || exit 1
  done; } 2>&1) || { echo failed; return; }
  awk -v runs="$runs_per_sample" '{ printf "%.3f", ($1 + $2) * 1000 / runs }' <<< "$seconds"
}

# The median of the numbers on standard input, one a line, to 0.1 (to 0.01
# below 10).
median() {
  sort -n | awk '{ values[NR] = $1 } END {
    if (NR % 2) middle = values[(NR + 1) / 2]
    else middle = (values[NR / 2] + values[NR / 2 + 1]) / 2
    printf middle < 10 ? "%.2f" : "%.1f", middle }'
}

# Median ms (of $clock) per run of the commands in the arrays named $1 and
# $2, each given the file $3 when there is one, as "first second": their
# samples taken in turn, so that both meet the same machine state. "failed"
# for a command that fails.
paired_medians() {
  local -n first_command=$1 second_command=$2
  local file=$3 first=() second=() ms sample
  for ((sample = 0; sample < samples; sample++)); do
    ms=$(sample_ms "${first_command[@]}" ${file:+"$file"})
    [[ "$ms" != failed ]] || { echo "failed failed"; return; }
    first+=("$ms")
    ms=$(sample_ms "${second_command[@]}" ${file:+"$file"})
    [[ "$ms" != failed ]] || { echo "failed failed"; return; }
    second+=("$ms")
  done
  echo "$(printf '%s\n' "${first[@]}" | median) $(printf '%s\n' "${second[@]}" | median)"
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 && a + 0 == a) ? "%.3f" : "-", a / b }'
}

# Instructions one run of the command in the arguments executes, as counted
# by callgrind: "-" without valgrind, "failed" when the run fails.
instructions() {
  command -v valgrind > /dev/null || { echo "-"; return; }
  local report
  report=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null) \
    || { echo failed; return; }
  awk '/Collected :/ { print $NF }' <<< "$report"
}

player_to_stdout=(build/bin/corvana-play -q -o -)
player_to_device=(build/bin/corvana-play -q -d null)
direct_to_stdout=("$bench_dir/direct_decode")
ac3_floor=("$bench_dir/ac3_floor")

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

# Each input the decode run decoded without error, as "name<TAB>file".
decoded_inputs() {
  local kind name error
  while IFS=$'\t' read -r kind name error; do
    [[ -z "$error" ]] || continue
    # These inputs feed the whole player's tables: only the kinds it plays.
    [[ "$kind" != MP3 ]] || continue
    if [[ "$kind" == FLAC ]]; then
      printf '%s\t%s\n' "$name" "$inputs/$name.flac"
    else
      printf '%s\t%s\n' "$name" "$inputs/$name.ac3"
    fi
  done < <(rows "$work/decode.json" '(.name | split("/")) as $path
    | [$path[0], $path[1], .error_message // ""] | @tsv')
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

# MP3: the 16-bit piece encoded by lame at a constant and a variable rate.
if command -v lame > /dev/null && command -v flac > /dev/null; then
  for rate in "-b 192:mp3-stereo-192k" "-V 2:mp3-stereo-vbr-v2"; do
    # shellcheck disable=SC2086 # the rate option is two words
    flac -d -s -c --force-raw-format --endian=little --sign=signed \
      "$inputs/flac-16bit-44k1.flac" 2> /dev/null |
      lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian ${rate%%:*} - \
        "$inputs/${rate#*:}.mp3" 2> /dev/null
  done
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
echo "Decoding a minute of audio, ms per run: node and direct loop from memory; flac -d (or"
echo "mpg123 -s for MP3) and ffmpeg (one thread) as whole program runs, with their start-up"
echo "alone in brackets"
format="%-22s %7s %9s %9s %12s %15s %15s\n"
printf "$format" input "audio s" node direct node/direct "flac/mpg123" ffmpeg
while IFS=$'\t' read -r kind name audio node direct ratio error; do
  if [[ -n "$error" ]]; then
    printf "%-22s %s\n" "$name" "failed: $error"
    continue
  fi
  tool_ms="-"
  file=$inputs/$name.ac3
  if [[ "$kind" == FLAC ]]; then
    file=$inputs/$name.flac
    tool_ms=$(program_ms "flac -d -s -c '$file'" "flac -d -s --until=0:00.1 -c '$file'")
  elif [[ "$kind" == MP3 ]]; then
    file=$inputs/$name.mp3
    tool_ms=$(program_ms "mpg123 -q -s '$file'" "mpg123 -q -s -n 4 '$file'")
  fi
  ffmpeg="ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '$file'"
  ffmpeg_ms=$(program_ms "$ffmpeg -f null -" "$ffmpeg -t 0.1 -f null -")
  printf "$format" "$name" "$audio" "$node" "$direct" "$ratio" "$tool_ms" "$ffmpeg_ms"
done < <(rows "$work/decode.json" '(.name | split("/")) as $path
  | [$path[0], $path[1], (.audio_s // 0 | round_to(1)), (.node_ms // 0 | round_to(1)),
     (.direct_ms // 0 | round_to(1)), (."node/direct" // 0 | round_to(3)), .error_message // ""]
  | @tsv')

# Instructions executed inside the function named $1 (and what it calls)
# while the command in the further arguments runs, counted by callgrind.
instructions_in() {
  local function=$1 report
  shift
  report=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    --toggle-collect="*$function*" "$@" 2>&1 > /dev/null) || { echo failed; return; }
  awk '/Collected :/ { print $NF }' <<< "$report"
}

# Instructions the node and the direct loop execute on an MP3 input: the
# benchmark decodes it as often each way (once to compare, once timed).
if command -v valgrind > /dev/null && compgen -G "$inputs/*.mp3" > /dev/null; then
  echo
  echo "MP3 in instructions: the same decodings of each input through the node and by the direct"
  echo "loop, counted by callgrind (goal: the node at most 1.05 times the loop)"
  format="%-22s %16s %16s %12s\n"
  printf "$format" input "node instr" "direct instr" node/direct
  for file in "$inputs"/*.mp3; do
    name=$(basename "$file" .mp3)
    counts=()
    for way in DecodeMp3WithNode DecodeMp3Directly; do
      counts+=("$(instructions_in "$way" "$bench_dir/decode_bench" --inputs="$inputs" \
        --benchmark_filter="^MP3/$name/" --benchmark_min_time=0)")
    done
    printf "$format" "$name" "${counts[0]}" "${counts[1]}" "$(ratio "${counts[0]}" "${counts[1]}")"
  done
fi

echo
echo "The whole player beside the direct loop as a program of its own (direct_decode), file to"
echo "16-bit PCM on standard output (corvana-play -q -o -, equalizer off), start-up and reads"
echo "included: median processor ms per run of $samples samples of $runs_per_sample runs each"
format="%-22s %9s %9s %14s\n"
printf "$format" input player direct player/direct
while IFS=$'\t' read -r name file; do
  # Both programs must deliver the same bytes for their times to compare.
  if ! cmp -s <("${player_to_stdout[@]}" "$file") <("${direct_to_stdout[@]}" "$file"); then
    printf "%-22s %s\n" "$name" "failed: the player's output differs from the direct loop's"
    continue
  fi
  read -r player_ms direct_ms < <(paired_medians player_to_stdout direct_to_stdout "$file")
  printf "$format" "$name" "$player_ms" "$direct_ms" "$(ratio "$player_ms" "$direct_ms")"
done < <(decoded_inputs)

echo
echo "AC-3: the whole player beside the independent floor, the plainest liba52 program with"
echo "a conversion of its own (ac3_floor), file to 16-bit PCM on standard output, start-up and"
echo "reads included: median processor ms per run of $precise_samples samples of $runs_per_sample runs"
echo "each, taken in turn, and instructions per run counted by callgrind (goal: the player at"
echo "most 1.02 times the floor)"
format="%-22s %9s %9s %12s %14s %14s %12s\n"
printf "$format" input player floor player/floor "player instr" "floor instr" player/floor
while IFS=$'\t' read -r name file; do
  [[ "$file" == *.ac3 ]] || continue
  if ! cmp -s <("${player_to_stdout[@]}" "$file") <("${ac3_floor[@]}" "$file"); then
    printf "%-22s %s\n" "$name" "failed: the player's output differs from the floor's"
    continue
  fi
  read -r player_ms floor_ms < <(samples=$precise_samples paired_medians player_to_stdout ac3_floor \
                                   "$file")
  player_instructions=$(instructions "${player_to_stdout[@]}" "$file")
  floor_instructions=$(instructions "${ac3_floor[@]}" "$file")
  printf "$format" "$name" "$player_ms" "$floor_ms" "$(ratio "$player_ms" "$floor_ms")" \
    "$player_instructions" "$floor_instructions" \
    "$(ratio "$player_instructions" "$floor_instructions")"
done < <(decoded_inputs)

if command -v flac > /dev/null && command -v oggenc > /dev/null && command -v opusenc > /dev/null; then
  echo
  echo "Ogg Vorbis and Opus: the reader node through the host beside the plain loop on its library"
  echo "(ogg_floor --node and ogg_floor: ov_read, op_read), a minute of the FLAC input encoded"
  echo "by oggenc and opusenc, file to 16-bit PCM on standard output, start-up and reads included:"
  echo "median processor ms per run of $precise_samples samples of $runs_per_sample runs each, taken in turn,"
  echo "and instructions per run counted by callgrind (goal: the node at most 1.05 times the loop)"
  flac -d -s -c "$inputs/flac-16bit-44k1.flac" 2> /dev/null | oggenc -Q -o "$inputs/vorbis-q3.ogg" -
  flac -d -s -c "$inputs/flac-16bit-44k1.flac" 2> /dev/null | opusenc --quiet --bitrate 96 - "$inputs/opus-96k.opus"
  ogg_node=("$bench_dir/ogg_floor" --node)
  ogg_loop=("$bench_dir/ogg_floor")
  format="%-22s %9s %9s %12s %14s %14s %12s\n"
  printf "$format" input node loop node/loop "node instr" "loop instr" node/loop
  for file in "$inputs/vorbis-q3.ogg" "$inputs/opus-96k.opus"; do
    name=$(basename "$file")
    if ! cmp -s <("${ogg_node[@]}" "$file") <("${ogg_loop[@]}" "$file"); then
      printf "%-22s %s\n" "${name%.*}" "failed: the node's output differs from the loop's"
      continue
    fi
    read -r node_ms loop_ms < <(samples=$precise_samples paired_medians ogg_node ogg_loop "$file")
    node_instructions=$(instructions "${ogg_node[@]}" "$file")
    loop_instructions=$(instructions "${ogg_loop[@]}" "$file")
    printf "$format" "${name%.*}" "$node_ms" "$loop_ms" "$(ratio "$node_ms" "$loop_ms")" \
      "$node_instructions" "$loop_instructions" \
      "$(ratio "$node_instructions" "$loop_instructions")"
  done
fi

echo
# ALSA's null device alone: what the machine's own configuration adds to
# every program's first open (a hook that looks for a PulseAudio server, say)
# is shown apart.
printf 'pcm.null {\n  type null\n}\n' > "$work/alsa.conf"
echo "Playing on a sound device that does not pace (ALSA's null, in an ALSA configuration that"
echo "holds it alone) beside writing 16-bit PCM to standard output, median processor ms per run"
echo "as above (goal: playing adds at most 5%); then on the same device through this machine's"
echo "ALSA configuration, whose hooks add a fixed cost to the first open of any ALSA program"
format="%-22s %9s %9s %14s %15s %14s\n"
printf "$format" input device "-o -" device/stdout "system config" system/stdout
while IFS=$'\t' read -r name file; do
  read -r device_ms stdout_ms < <(export ALSA_CONFIG_PATH=$work/alsa.conf
    paired_medians player_to_device player_to_stdout "$file")
  read -r system_ms system_stdout_ms < <(paired_medians player_to_device player_to_stdout "$file")
  printf "$format" "$name" "$device_ms" "$stdout_ms" "$(ratio "$device_ms" "$stdout_ms")" \
    "$system_ms" "$(ratio "$system_ms" "$system_stdout_ms")"
done < <(decoded_inputs)

if command -v flac > /dev/null; then
  echo
  echo "Start-up: a second of 16-bit FLAC to standard output (corvana-play -q -o -) beside"
  echo "flac -d -c, and --version beside flac --version: median wall ms per run of $precise_samples samples"
  echo "of 50 runs each, taken in turn, and instructions per run counted by callgrind (goal: the"
  echo "second of FLAC at most 1.08 times flac's in both)"
  second=$inputs/flac-16bit-44k1-1s.flac
  flac -d -s --until=0:01 -c "$inputs/flac-16bit-44k1.flac" 2> /dev/null |
    flac -s -f -o "$second" - 2> /dev/null
  player_second=(build/bin/corvana-play -q -o -)
  flac_second=(flac -d -s -c)
  player_version=(build/bin/corvana-play --version)
  flac_version=(flac --version)
  format="%-26s %9s %9s %10s %14s %14s %10s\n"
  printf "$format" run "player ms" "flac ms" player/flac "player instr" "flac instr" player/flac
  startup_row() {
    local name=$1 player=$2 tool=$3 file=${4:-} clock=wall runs_per_sample=50
    local samples=$precise_samples
    local -n player_command=$player tool_command=$tool
    read -r player_ms tool_ms < <(paired_medians "$player" "$tool" "$file")
    player_instructions=$(instructions "${player_command[@]}" ${file:+"$file"})
    tool_instructions=$(instructions "${tool_command[@]}" ${file:+"$file"})
    printf "$format" "$name" "$player_ms" "$tool_ms" "$(ratio "$player_ms" "$tool_ms")" \
      "$player_instructions" "$tool_instructions" \
      "$(ratio "$player_instructions" "$tool_instructions")"
  }
  startup_row "1 s of FLAC to -o -" player_second flac_second "$second"
  startup_row "--version" player_version flac_version
fi

# Processor ms and peak resident KiB of one run of a command line, the best
# of three.
cpu_and_peak() {
  local best_ms="" best_kib="" ms kib
  for _ in 1 2 3; do
    read -r ms kib < <( { /usr/bin/time -f "%U %S %M" bash -c "$1" > /dev/null; } 2>&1 |
      awk 'END { printf "%.0f %d\n", ($1 + $2) * 1000, $3 }')
    [[ -z "$best_ms" || "$ms" -lt "$best_ms" ]] && best_ms=$ms
    [[ -z "$best_kib" || "$kib" -lt "$best_kib" ]] && best_kib=$kib
  done
  echo "$best_ms $best_kib"
}

if command -v flac > /dev/null && [[ -x /usr/bin/time ]]; then
  echo
  echo "Ten minutes of 16-bit FLAC through a pipe (cat FILE | corvana-play -q - -o -) beside"
  echo "the same file named, processor ms and peak memory (goals: at most 1.05x the file's"
  echo "processor time; memory independent of the stream's length)"
  long=$inputs/flac-16bit-44k1-10min.flac
  for _ in $(seq 10); do flac -d -s -c --force-raw-format --endian=little --sign=signed \
    "$inputs/flac-16bit-44k1.flac" 2> /dev/null; done |
    flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
      --sample-rate=44100 -o "$long" -
  format="%-28s %9s %9s %11s %12s %12s\n"
  printf "$format" input "pipe ms" "file ms" "pipe/file" "pipe peak" "file peak"
  if cmp -s <(cat "$long" | "${player_to_stdout[@]}" -) <("${player_to_stdout[@]}" "$long"); then
    # Standard input is read as a stream even from a file: the player's own
    # processor time, without cat's.
    read -r pipe_ms pipe_kib < <(cpu_and_peak "${player_to_stdout[*]} - < '$long'")
    read -r file_ms file_kib < <(cpu_and_peak "${player_to_stdout[*]} '$long'")
    printf "$format" "flac-16bit-44k1, 10 min" "$pipe_ms" "$file_ms" \
      "$(ratio "$pipe_ms" "$file_ms")" "$((pipe_kib / 1024)) MiB" "$((file_kib / 1024)) MiB"
  else
    printf "%-28s %s\n" "flac-16bit-44k1, 10 min" "failed: the pipe's output differs from the file's"
  fi
fi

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
