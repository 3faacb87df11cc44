/*
 * Turns the record of one played file into the lines a user reads and the exit status it calls
 * for. ReportFile drives the rest: a recorded error is printed and ends the report; otherwise the
 * summary comes first, then the warnings, and the status is chosen last. Optional details are
 * built as pieces that bring their own separator, so an absent one leaves no trace in the line.
 */
#include "play_report.h"

#include "play_options.h"

#include <algorithm>
#include <cmath>

namespace corvana::play {

// The comma goes before an item, and only once there is text, so none trails. %g drops needless
// zeros: gains of 6, 2.5 and -3 give "equalizer 6,2.5,-3 dB".
std::string EqualizerText(const player::EqSettings& equalizer) {
  std::string gains;
  for (const double gain : equalizer.gainsDb) {
    char item[32];
    std::snprintf(item, sizeof item, "%s%g", gains.empty() ? "" : ",", gain);
    gains += item;
  }
  return "equalizer " + gains + " dB";
}

void PrintSummary(FILE* stream, const player::PlayedFile& file) {
  // A rate of zero or less gives 0 s instead of a division by zero. The cast keeps the fraction:
  // 66150 frames at 44100 Hz are 1.50 s.
  const double seconds =
      file.outputRate > 0 ? static_cast<double>(file.framesWritten) / file.outputRate : 0;
  const int storedChannels = file.info.channels;
  const std::string downmix = storedChannels > file.outputChannels
                                  ? ", " + player::ChannelLayoutName(storedChannels) +
                                        " downmixed to " +
                                        player::ChannelLayoutName(file.outputChannels)
                                  : "";
  const std::string depth =
      file.outputBits != 16 ? ", " + std::to_string(file.outputBits) + "-bit" : "";
  std::string speed;
  // A negative wall time leaves the speed out, and zero prints as 0x. With 180 s of audio in 1.5 s
  // the text is " in 1.50 s (120x)".
  if (file.wallSeconds >= 0) {
    char text[64];
    std::snprintf(text, sizeof text, " in %.2f s (%.0fx)", file.wallSeconds,
                  file.wallSeconds > 0 ? seconds / file.wallSeconds : 0);
    speed = text;
  }
  std::string notes;
  if (file.stopped)
    notes += ", stopped";
  if (file.equalizer)
    notes += ", " + EqualizerText(*file.equalizer);
  if (!file.equalizerLeftOut.empty())
    notes += ", equalizer left out: " + file.equalizerLeftOut;
  if (file.volumeDb != 0) {
    char text[48];
    std::snprintf(text, sizeof text, ", volume %+.1f dB", file.volumeDb);
    notes += text;
  }
  if (file.clippedSamples > 0)
    notes += ", " + std::to_string(file.clippedSamples) + " samples clipped";
  if (file.info.tagsShortened > 0)
    notes += std::string(", ") + kTagsShortenedNote;
  std::fprintf(stream, "%s (%s, %d Hz, %d ch%s%s) -> %s: %.2f s of audio%s%s\n",
               player::InputDisplayName(file.path).c_str(), player::InputKindName(file.info.kind),
               file.outputRate, file.outputChannels, depth.c_str(), downmix.c_str(),
               file.destination.c_str(), seconds, speed.c_str(), notes.c_str());
}

// Gathers the findings in `what`, each with a leading ", ", then puts the lost time before them
// when it is known.
void WarnOfDamage(const player::PlayedFile& file) {
  const player::Losses& lost = file.lost;
  std::string what;
  if (lost.damagedFrames > 0)
    what += ", " + std::to_string(lost.damagedFrames) + " damaged frame(s) skipped";
  if (lost.skippedBytes > 0)
    what += ", " + std::to_string(lost.skippedBytes) + " bytes of junk skipped";
  if (lost.truncated) {
    // Without a stated length, a stream cut short cannot tell what it lacks.
    what += lost.missingSamples > 0 ? ", the input ends early"
                                    : ", the input ends early (how much it lacks is not known)";
  }
  // Left out when damaged frames were counted, since that piece already tells of the damage.
  if (lost.damageWithoutLoss && lost.damagedFrames == 0)
    what += ", damage between frames passed over";
  if (lost.headerContradicted) {
    what +=
        ", its header's rate, channel count or length contradicts its frames (written as "
        "the frames are)";
  }
  if (lost.statedBits > 0) {
    what += ", its header says " + std::to_string(lost.statedBits) +
            "-bit samples, its frames hold " + std::to_string(lost.frameBits) +
            "-bit ones (written as the frames are)";
  }
  if (lost.statedLargestBlock > 0) {
    what += ", its header's block size is wrong: it says at most " +
            std::to_string(lost.statedLargestBlock) + " sample frames, its frames hold up to " +
            std::to_string(lost.largestBlock) + " (all decoded)";
  }
  if (lost.blockBeyondLimit > 0) {
    what += ", a block of " + std::to_string(lost.blockBeyondLimit) +
            " sample frames, beyond the format's limit of 65535 (decoded all the same)";
  }
  if (!file.damage.empty())
    what += ", " + file.damage;
  std::string amount;
  // A known loss opens the line and the findings follow it, commas included: 4410 sample frames at
  // 44100 Hz give "0.100 s (4410 sample frames) lost, 1 damaged frame(s) skipped".
  if (lost.missingSamples > 0) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f s (%lld sample frames) lost",
                  static_cast<double>(lost.missingSamples) / std::max(file.info.sampleRate, 1),
                  static_cast<long long>(lost.missingSamples));
    amount = text;
  } else if (!what.empty()) {
    what.erase(0, 2);  // the list starts the line: no ", " before it
  }
  std::fprintf(stderr, "corvana-play: warning: %s is damaged: %s%s; the output holds the rest\n",
               player::InputDisplayName(file.path).c_str(), amount.c_str(), what.c_str());
}

// Where a stream changes its channel count and the output could not follow.
void WarnOfLayoutChange(const player::PlayedFile& file) {
  const player::Losses& lost = file.lost;
  // A double, so that the divisions below keep their fraction, and at least 1, so that they never
  // divide by zero. At 48000 Hz, a change at sample frame 72000 shows as 1.500 s.
  const double rate = std::max(file.info.sampleRate, 1);
  std::fprintf(stderr,
               "corvana-play: warning: %s changes from %s to %s at %.3f s (sample frame %lld), "
               "which the output cannot follow: the %.3f s (%lld sample frames) from there on "
               "were not written\n",
               player::InputDisplayName(file.path).c_str(),
               player::ChannelLayoutName(lost.channelsBefore).c_str(),
               player::ChannelLayoutName(lost.channelsAfter).c_str(),
               static_cast<double>(lost.layoutChangeFrame) / rate,
               static_cast<long long>(lost.layoutChangeFrame),
               static_cast<double>(lost.framesNotWritten) / rate,
               static_cast<long long>(lost.framesNotWritten));
}

int ReportFile(const player::PlayedFile& file, bool quiet, FILE* summary) {
  if (!file.error.empty()) {
    // Advice to write a file instead helps only when no sound came at all.
    const bool advise = file.deviceFailed && file.framesWritten == 0;
    std::fprintf(stderr, "corvana-play: %s%s\n", file.error.c_str(),
                 advise ? "; use -o FILE to write a file instead" : "");
    // Refused options get their own status, which WorseExitStatus ranks above a failure when
    // several files are played.
    return file.optionsRefused ? kExitUsage : kExitFailure;
  }
  if (!quiet)
    PrintSummary(summary, file);
  if (file.rateChanged) {
    std::fprintf(stderr,
                 "corvana-play: warning: the stream changes its sample rate; "
                 "all of it was written at %d Hz\n",
                 file.outputRate);
  }
  if (file.underruns > 0) {
    std::fprintf(stderr, "corvana-play: the sound device ran dry %lld time%s\n",
                 static_cast<long long>(file.underruns), file.underruns == 1 ? "" : "s");
  }
  // A change can fall on frame 0, so a negative value stands for none.
  if (file.lost.layoutChangeFrame >= 0)
    WarnOfLayoutChange(file);
  if (file.lost.Damaged() || !file.damage.empty())
    WarnOfDamage(file);
  // This asks Any(), not the Damaged() that decides on the warning above, so the status does not
  // hang on a damage line having been printed. Underruns and a changed rate are not consulted
  // here.
  return file.lost.Any() || !file.damage.empty() ? kExitDamaged : kExitClean;
}

}  // namespace corvana::play
