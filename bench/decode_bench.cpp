// Decoding speed of the AC-3 codec node and the FLAC and MP3 reader nodes, each beside
// a loop that calls its library directly with the same conversion.
//
// Every iteration decodes the whole input once through the node and once
// directly, in alternating order, so that both meet the same machine state.
// The time shown is the node's per run (the CPU time covers both ways); the
// counters give the direct loop's time and the ratio node/direct over all
// iterations. Before timing, both
// ways decode once more and must deliver identical samples.
//
// Usage: decode_bench [--inputs=DIR] [--write_inputs=DIR] [benchmark flags]
//   --inputs=DIR        decode every .ac3, .flac and .mp3 file of DIR instead of
//                       the inputs made here
//   --write_inputs=DIR  write the inputs made here into DIR and stop
#include <benchmark/benchmark.h>
#include <corvana/host.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "bench_inputs.h"
#include "decoding.h"

namespace corvana::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr double kInputSeconds = 60;
// Of node decoding per input, at least, unless the command line says otherwise.
constexpr const char* kDefaultMinTime = "--benchmark_min_time=2";
constexpr const char* kPluginFiles[] = {"srd.plg", "flac.plg", "mp3.plg"};

using DecodeFn = Decoded (*)(std::span<const uint8_t>, std::vector<uint8_t>*);

struct Contenders {
  DecodeFn node;
  DecodeFn direct;
};

Contenders ContendersFor(InputKind kind) {
  switch (kind) {
    case InputKind::Ac3:
      return {DecodeAc3WithNode, DecodeAc3Directly};
    case InputKind::Flac:
      return {DecodeFlacWithNode, DecodeFlacDirectly};
    case InputKind::Mp3:
      break;
  }
  return {DecodeMp3WithNode, DecodeMp3Directly};
}

// Why the two ways cannot be compared, or nothing when they deliver the same
// samples. Returns the common result in `agreed`.
std::string Disagreement(const BenchInput& input, Decoded* agreed) {
  const Contenders ways = ContendersFor(input.Kind());
  std::vector<uint8_t> fromNode;
  std::vector<uint8_t> fromDirect;
  const Decoded node = ways.node(input.Bytes(), &fromNode);
  const Decoded direct = ways.direct(input.Bytes(), &fromDirect);
  if (!node.ok)
    return "through the node: " + node.error;
  if (!direct.ok)
    return "directly: " + direct.error;
  if (node.frames == 0 || direct.sampleRate <= 0)
    return "no audio decoded";
  if (fromNode != fromDirect || node.frames != direct.frames) {
    const auto differs = std::ranges::mismatch(fromNode, fromDirect).in1;
    return "the node and the direct loop deliver different samples (" +
           std::to_string(fromNode.size()) + " and " + std::to_string(fromDirect.size()) +
           " bytes, first difference at byte " + std::to_string(differs - fromNode.begin()) + ")";
  }
  *agreed = direct;
  return {};
}

void CompareDecoding(benchmark::State& state, const BenchInput& input) {
  Decoded expected;
  if (const std::string reason = Disagreement(input, &expected); !reason.empty()) {
    state.SkipWithError(reason.c_str());
    return;
  }
  const Contenders ways = ContendersFor(input.Kind());
  Seconds nodeTotal{};
  Seconds directTotal{};
  bool nodeFirst = true;
  for (auto _ : state) {
    Seconds took[2];  // node, direct
    for (const bool node : {nodeFirst, !nodeFirst}) {
      const Clock::time_point start = Clock::now();
      const Decoded run = (node ? ways.node : ways.direct)(input.Bytes(), nullptr);
      took[node ? 0 : 1] = Clock::now() - start;
      if (!run.ok || run.frames != expected.frames) {
        state.SkipWithError("a timed run did not decode the whole input");
        return;
      }
    }
    state.SetIterationTime(took[0].count());
    nodeTotal += took[0];
    directTotal += took[1];
    nodeFirst = !nodeFirst;
  }
  using benchmark::Counter;
  state.counters["audio_s"] = static_cast<double>(expected.frames) / expected.sampleRate;
  state.counters["node_ms"] = Counter(nodeTotal.count() * 1e3, Counter::kAvgIterations);
  state.counters["direct_ms"] = Counter(directTotal.count() * 1e3, Counter::kAvgIterations);
  state.counters["node/direct"] = nodeTotal / directTotal;
}

// Takes the value of `--name=value` out of the arguments.
std::string TakeOption(int& argc, char** argv, std::string_view name) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(name) && argument.size() > name.size() &&
        argument[name.size()] == '=') {
      value = argument.substr(name.size() + 1);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return value;
}

const char* KindName(InputKind kind) {
  switch (kind) {
    case InputKind::Ac3:
      return "AC3";
    case InputKind::Flac:
      return "FLAC";
    case InputKind::Mp3:
      break;
  }
  return "MP3";
}

}  // namespace
}  // namespace corvana::bench

int main(int argc, char** argv) {
  using namespace corvana::bench;
  const std::string inputDir = TakeOption(argc, argv, "--inputs");
  const std::string writeDir = TakeOption(argc, argv, "--write_inputs");

  std::string error;
  const std::vector<BenchInput> inputs =
      inputDir.empty() ? MakeInputs(CORVANA_AC3_FIXTURE_DIR, kInputSeconds, &error)
                       : ReadInputs(inputDir, &error);
  if (inputs.empty()) {
    std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
    return 1;
  }
  if (!writeDir.empty()) {
    for (const BenchInput& input : inputs) {
      if (!WriteInput(input, writeDir, &error)) {
        std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
        return 1;
      }
    }
    return 0;
  }

  std::vector<std::unique_ptr<corvana::host::PluginFile>> plugins;
  for (const char* file : kPluginFiles) {
    plugins.push_back(corvana::host::PluginFile::Load(
        (std::filesystem::path(CORVANA_BIN_DIR) / file).string(), &error));
    if (plugins.back() == nullptr) {
      std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
      return 1;
    }
  }

  for (const BenchInput& input : inputs) {
    const std::string name = std::string(KindName(input.Kind())) + "/" + input.Name();
    benchmark::RegisterBenchmark(
        name.c_str(), [&input](benchmark::State& state) { CompareDecoding(state, input); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // The default goes first: a later flag overrides it.
  std::vector<char*> arguments(argv, argv + argc);
  arguments.insert(arguments.begin() + 1, const_cast<char*>(kDefaultMinTime));
  int argumentCount = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  benchmark::Initialize(&argumentCount, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(argumentCount, arguments.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
