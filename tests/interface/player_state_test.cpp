// What --status answers and the window shows of the file playing.
#include "player_state.h"

#include <gtest/gtest.h>

namespace {

using corvana::interface::PlayerState;
using corvana::interface::PlayState;

// The expected numbers follow from the state: 65.4 seconds drop their fraction and read 1:05, 3725
// is 3600 + 2 · 60 + 5 and reads 1:02:05. -6 dB is 10^(-6/60) = 0.794 on the cubic curve, so 79 %.
// The zero gains at the end are not printed.
TEST(StatusLines, TellStateFileTitlePositionVolumeAndEqualizer) {
  PlayerState state;
  state.state = PlayState::Paused;
  // The tag names are written in three different ways on purpose: they must be found whatever
  // their case.
  state.info.tags = {"title=Evening Chords", "ARTIST=The Ensemble", "Album=Pressings"};
  state.track = corvana::interface::TrackOf("/music/chords.flac", state.info);
  state.positionSeconds = 65.4;
  state.durationSeconds = 3725;
  state.volumeDb = -6;
  state.equalizerOn = true;
  state.equalizer.gainsDb = {6, 3, -3.5, 0, 0};
  EXPECT_EQ(corvana::interface::StatusLines(state),
            (std::vector<std::string>{
                "state: paused", "file: /music/chords.flac", "title: The Ensemble — Evening Chords",
                "position: 1:05 / 1:02:05", "volume: 79% (-6.0 dB)", "equalizer: 6,3,-3.5 dB"}));
  EXPECT_EQ(state.track.album, "Pressings");
}

// A fresh state is stopped at 0 dB and has no track, so the file, title and position lines are
// left out altogether. A refusal is added behind the gains, which are still shown.
TEST(StatusLines, NothingPlayingAndSettingsNotApplied) {
  PlayerState state;
  state.equalizerOn = true;
  state.equalizer.gainsDb = {3};
  state.equalizerRefusal = "band 1 at 20000 Hz is too high for 44100 Hz";
  EXPECT_EQ(corvana::interface::StatusLines(state),
            (std::vector<std::string>{
                "state: stopped", "volume: 100% (0 dB)",
                "equalizer: 3 dB (not applied: band 1 at 20000 Hz is too high for 44100 Hz)"}));
}

// The title falls back to the last part of the path with its ending, while a missing artist stays
// empty.
TEST(TrackOf, TheFileNameStandsForAMissingTitle) {
  const corvana::interface::Track track =
      corvana::interface::TrackOf("/music/untagged.ac3", corvana::player::MediaInfo{});
  EXPECT_EQ(track.title, "untagged.ac3");
  EXPECT_EQ(track.artist, "");
}

// The AC-3 case sets no `bitsPerSample`, and its line then has no depth at all. Six channels read
// as 5.1.
TEST(FormatLine, NamesCodingRateDepthAndChannels) {
  corvana::player::MediaInfo flac;
  flac.kind = corvana::player::InputKind::Flac;
  flac.sampleRate = 44100;
  flac.bitsPerSample = 16;
  flac.channels = 2;
  EXPECT_EQ(corvana::interface::FormatLine(flac), "FLAC · 44.1 kHz · 16-bit · stereo");
  corvana::player::MediaInfo ac3;
  ac3.kind = corvana::player::InputKind::Ac3;
  ac3.sampleRate = 48000;
  ac3.channels = 6;
  EXPECT_EQ(corvana::interface::FormatLine(ac3), "AC-3 · 48 kHz · 5.1");
}

// Bands are counted from 1 in the message, so index 1 is band 2. 19000 Hz is refused at 44100 Hz
// although it lies below half that rate, 22050; at 96000 Hz it passes.
TEST(EqualizerRefusal, NamesTheFirstBandTheFiltersCannotHold) {
  corvana::player::EqSettings settings;
  EXPECT_EQ(corvana::interface::EqualizerRefusal(settings, 44100), std::nullopt);
  settings.frequenciesHz[1] = 19000;
  EXPECT_EQ(corvana::interface::EqualizerRefusal(settings, 44100),
            "band 2 at 19000 Hz is too high for 44100 Hz");
  EXPECT_EQ(corvana::interface::EqualizerRefusal(settings, 96000), std::nullopt);
  // Bands the library does not apply cannot make it unstable.
  settings.frequenciesHz[1] = 62;
  // The second band is back at a low frequency, so only the tenth could be refused. It lies above
  // half the rate, and still there is no refusal.
  settings.frequenciesHz[9] = 30000;
  EXPECT_EQ(corvana::interface::EqualizerRefusal(settings, 44100), std::nullopt);
}

}  // namespace
