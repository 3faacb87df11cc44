#include "play_report.h"

#include <algorithm>
#include <cmath>

namespace corvana::play {

std::string ClockText(double seconds) {
  const long long whole = std::llround(std::floor(seconds));
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::string EqualizerText(const player::EqSettings& equalizer) {
  std::string gains;
  for (const double gain : equalizer.gainsDb) {
    char item[32];
    std::snprintf(item, sizeof item, "%s%g", gains.empty() ? "" : ",", gain);
    gains += item;
  }
  return "equalizer " + gains + " dB";
}

void PrintSummary(FILE* stream, const PlaySummary& summary) {
  const double seconds =
      summary.sampleRate > 0 ? static_cast<double>(summary.framesWritten) / summary.sampleRate : 0;
  const std::string downmix = summary.storedChannels > summary.channels
                                  ? ", " + player::ChannelLayoutName(summary.storedChannels) +
                                        " downmixed to " +
                                        player::ChannelLayoutName(summary.channels)
                                  : "";
  std::string speed;
  if (summary.wallSeconds >= 0) {
    char text[64];
    std::snprintf(text, sizeof text, " in %.2f s (%.0fx)", summary.wallSeconds,
                  summary.wallSeconds > 0 ? seconds / summary.wallSeconds : 0);
    speed = text;
  }
  std::fprintf(stream, "%s (%s, %d Hz, %d ch%s) -> %s: %.2f s of audio%s%s%s\n",
               player::InputDisplayName(summary.input).c_str(), player::InputKindName(summary.kind),
               summary.sampleRate, summary.channels, downmix.c_str(), summary.destination.c_str(),
               seconds, speed.c_str(), summary.stopped ? ", stopped" : "",
               summary.equalizer ? (", " + EqualizerText(*summary.equalizer)).c_str() : "");
}

void WarnOfDamage(const std::string& input, int sampleRate, const player::Losses& lost,
                  const std::string& damage) {
  std::string what;
  if (lost.damagedFrames > 0)
    what += ", " + std::to_string(lost.damagedFrames) + " damaged frame(s) skipped";
  if (lost.skippedBytes > 0)
    what += ", " + std::to_string(lost.skippedBytes) + " bytes of junk skipped";
  if (lost.truncated)
    what += ", the input ends early";
  if (!damage.empty())
    what += ", " + damage;
  std::fprintf(stderr,
               "corvana-play: warning: %s is damaged: %.3f s (%lld sample frames) lost%s; "
               "the output holds the rest\n",
               player::InputDisplayName(input).c_str(),
               static_cast<double>(lost.missingSamples) / std::max(sampleRate, 1),
               static_cast<long long>(lost.missingSamples), what.c_str());
}

}  // namespace corvana::play
