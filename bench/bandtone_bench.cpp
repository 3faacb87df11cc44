// The equalizer's speed in nanoseconds per sample, for stereo 44.1 kHz blocks
// of 1024 frames: a plain scalar loop of the library's arithmetic (one
// channel after the other, state in locals) beside each of the library's
// filter paths, and the whole exported call with its log line.
//
// Every iteration first copies the same input into the block, so that all
// cases filter the same samples; the copy (4 KiB) is part of every figure.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <bandtone/bandtone.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "equalizer.h"

namespace {

using bandtone::EqState;
using bandtone::FilterPath;

constexpr int kChannels = 2;
constexpr int kFrames = 1024;
constexpr int kSamples = kChannels * kFrames;
constexpr int32_t kSampleRate = 44100;

using Block = std::array<int16_t, kSamples>;

EqCfg BenchConfig() {
  EqCfg cfg{};
  constexpr int32_t kFreq[EQ_BANDS] = {6000,   15000,  40000,   100000,  250000,
                                       400000, 600000, 1000000, 1400000, 1600000};
  for (int band = 0; band < EQ_BANDS; ++band) {
    cfg.freq[band] = kFreq[band];
    cfg.pos[band] = 60 + 15 * band;
  }
  cfg.minLevel = -1200;
  cfg.maxLevel = 1200;
  return cfg;
}

const EqCfg kConfig = BenchConfig();

EqState DesignedState() {
  EqState state{};
  state.cfg = &kConfig;
  bandtone::eq_design(state, static_cast<float>(kSampleRate));
  return state;
}

Block Input() {
  std::mt19937 generator(1);
  std::uniform_int_distribution<int> sample(-12000, 12000);
  Block block{};
  for (auto& value : block)
    value = static_cast<int16_t>(sample(generator));
  return block;
}

const Block kInput = Input();

int16_t Clip(float y) {
  if (y < -32768.0f)
    return INT16_MIN;
  if (y > 32767.0f)
    return INT16_MAX;
  if (y != y)
    return 0;
  return static_cast<int16_t>(y);
}

void PlainLoop(EqState& state, int16_t* samples, int frames, int channels) {
  constexpr int kStages = 3;
  for (int channel = channels - 1; channel >= 0; --channel) {
    float h0[kStages];
    float h1[kStages];
    float gain[kStages];
    for (int k = 0; k < kStages; ++k) {
      h0[k] = state.history[channel][k][0];
      h1[k] = state.history[channel][k][1];
      gain[k] = state.gain[channel][k];
    }
    for (int frame = 0; frame < frames; ++frame) {
      int16_t& sample = samples[frame * channels + channel];
      auto x = static_cast<float>(sample);
      for (int k = 0; k < kStages; ++k) {
        const float s =
            (state.forward[k][0] * x + state.feedback[k][0] * h0[k]) + state.feedback[k][1] * h1[k];
        const float y = (state.forward[k][1] * h1[k] + s) * gain[k] + x;
        h1[k] = h0[k];
        h0[k] = s;
        x = y;
      }
      sample = Clip(x);
    }
    for (int k = 0; k < kStages; ++k) {
      state.history[channel][k][0] = h0[k];
      state.history[channel][k][1] = h1[k];
    }
  }
}

void ReportPerSample(benchmark::State& run) {
  run.counters["per_sample"] = benchmark::Counter(
      kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Several blocks in a row, so the comparison also covers the history each
// block hands to the next.
bool PlainLoopMatchesTheLibrary() {
  EqState plain = DesignedState();
  EqState library = DesignedState();
  for (int round = 0; round < 4; ++round) {
    Block fromPlain = kInput;
    Block fromLibrary = kInput;
    PlainLoop(plain, fromPlain.data(), kFrames, kChannels);
    bandtone::eq_filterBlock(library, fromLibrary.data(), kFrames, kChannels);
    if (fromPlain != fromLibrary)
      return false;
  }
  return true;
}

void BM_PlainLoop(benchmark::State& run) {
  if (!PlainLoopMatchesTheLibrary()) {
    run.SkipWithError("the plain loop does not compute what the library computes");
    return;
  }
  EqState state = DesignedState();
  Block block;
  for (auto _ : run) {
    block = kInput;
    PlainLoop(state, block.data(), kFrames, kChannels);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  ReportPerSample(run);
}

void BM_Filtering(benchmark::State& run, FilterPath path) {
  EqState state = DesignedState();
  Block block;
  for (auto _ : run) {
    block = kInput;
    bandtone::FilterBlockOn(path, state, block.data(), kFrames, kChannels);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  ReportPerSample(run);
}

// What the dependency chain allows: a section's s[n] waits for s[n-1]
// through a multiplication and two additions, and no arrangement of the
// work makes a frame take less. Here only that chain runs, both channels
// side by side, one frame after the other.
void BM_ChainLimit(benchmark::State& run) {
  typedef float Pair __attribute__((vector_size(8)));
  const EqState state = DesignedState();
  const float forward = state.forward[0][0];
  const float feedback0 = state.feedback[0][0];
  const float feedback1 = state.feedback[0][1];
  Pair h0 = {};
  Pair h1 = {};
  for (auto _ : run) {
    for (int frame = 0; frame < kFrames; ++frame) {
      const Pair x = {static_cast<float>(kInput[2 * frame]),
                      static_cast<float>(kInput[2 * frame + 1])};
      const Pair s = (forward * x + feedback0 * h0) + feedback1 * h1;
      h1 = h0;
      h0 = s;
    }
    benchmark::DoNotOptimize(h0);
  }
  ReportPerSample(run);
}

// eq_process with its redesign check, timing and log line.
void BM_WholeCall(benchmark::State& run) {
  eq_setCfg(&kConfig);
  eq_init(static_cast<float>(kSampleRate));
  Block block;
  for (auto _ : run) {
    block = kInput;
    benchmark::DoNotOptimize(
        eq_process(kSampleRate, EQ_MODE_FILTER, kChannels, block.data(), kFrames, 0));
    benchmark::ClobberMemory();
  }
  ReportPerSample(run);
}

}  // namespace

int main(int argc, char** argv) {
  // The log of the whole-call case goes to a storage card folder of its own.
  std::string card = (std::filesystem::temp_directory_path() / "bandtone-bench-XXXXXX").string();
  if (mkdtemp(card.data()) == nullptr)
    return 1;
  setenv("CORVANA_STORAGE_CARD", card.c_str(), 1);

  benchmark::RegisterBenchmark("PlainLoop", BM_PlainLoop);
  const std::pair<FilterPath, const char*> paths[] = {{FilterPath::kPlain, "Filtering/plain"},
                                                      {FilterPath::kVector, "Filtering/vector"},
                                                      {FilterPath::kWide, "Filtering/wide"}};
  for (const auto& [path, name] : paths) {
    if (bandtone::FilterPathAvailable(path))
      benchmark::RegisterBenchmark(name, BM_Filtering, path);
  }
  benchmark::RegisterBenchmark("WholeCall", BM_WholeCall);
  benchmark::RegisterBenchmark("ChainLimit", BM_ChainLimit);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(card);
  return 0;
}
