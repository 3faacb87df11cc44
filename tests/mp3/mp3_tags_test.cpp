// Tags: ID3v2 at the start and ID3v1 at the end handed on as comments; APEv2
// after the last frame passed over and never decoded, its footer trusted only
// when its items agree with it.
#include <gtest/gtest.h>

#include "mp3_fixture.h"

namespace corvana::test {
namespace {

using Strings = std::vector<std::string>;

const Mp3Source kSource{2, 44100, 30'000, {"-b", "128"}};

const std::vector<uint8_t>& Audio() {
  static const std::vector<uint8_t> audio = EncodeMp3(kSource);
  return audio;
}

const std::vector<int16_t>& AudioSamples() {
  static const std::vector<int16_t> samples = DecodeWithMpg123(Audio());
  return samples;
}

const std::vector<uint8_t> kId3v2 = Id3v2Tag({
    {"TIT2", "", "Song"},
    {"TPE1", "", "Band"},
    {"TALB", "", "Record"},
    {"TRCK", "", "3/12"},
    {"TYER", "", "2001"},
    {"TCON", "", "(17)"},
    {"TXXX", "replaygain_track_gain", "-6.50 dB"},
    {"TXXX", "SomethingElse", "kept back"},
    {"TXXX", "REPLAYGAIN_ALBUM_PEAK", "0.988"},
});
const Strings kId3v2Comments = {"TITLE=Song",
                                "ARTIST=Band",
                                "ALBUM=Record",
                                "TRACKNUMBER=3/12",
                                "DATE=2001",
                                "GENRE=Rock",
                                "REPLAYGAIN_TRACK_GAIN=-6.50 dB",
                                "REPLAYGAIN_ALBUM_PEAK=0.988"};
// Latin-1 "Café", genre 8 (Jazz), track 7.
const std::vector<uint8_t> kId3v1 = Id3v1Tag("Caf\xE9", "Old Band", "Old Record", "1999", 7, 8);
const Strings kId3v1Comments = {"TITLE=Caf\xC3\xA9", "ARTIST=Old Band", "ALBUM=Old Record",
                                "DATE=1999",         "TRACKNUMBER=7",   "GENRE=Jazz"};
// A cover's bytes hold what looks like frame headers.
const std::vector<std::pair<std::string, std::string>> kApeItems = {
    {"Title", "Ape Song"},
    {"Cover Art (Front)",
     std::string("cover.jpg\0", 10) + std::string(300, '\xFF') + "\xFB\x90\x64"},
};

struct TagCase {
  const char* name;
  std::vector<uint8_t> file;
  Strings fileComments;    // read from a file
  Strings streamComments;  // read from a stream: what precedes the audio only
  bool damaged;
};

std::ostream& operator<<(std::ostream& out, const TagCase& tagCase) {
  return out << tagCase.name;
}

std::vector<TagCase> TagCases() {
  const std::vector<uint8_t>& audio = Audio();
  Strings bothComments = {"TITLE=Only Title", "ARTIST=Old Band", "ALBUM=Old Record",
                          "DATE=1999",        "TRACKNUMBER=7",   "GENRE=Jazz"};
  const std::vector<uint8_t> titleOnly = Id3v2Tag({{"TIT2", "", "Only Title"}});
  const std::vector<uint8_t> ape = ApeTag(kApeItems);
  return {
      {"Id3v2", Joined({kId3v2, audio}), kId3v2Comments, kId3v2Comments, false},
      {"Id3v1", Joined({audio, kId3v1}), kId3v1Comments, {}, false},
      {"Id3v2WinsOverId3v1",
       Joined({titleOnly, audio, kId3v1}),
       bothComments,
       {"TITLE=Only Title"},
       false},
      {"Ape", Joined({audio, ape}), {}, {}, false},
      {"ApeThenId3v1", Joined({kId3v2, audio, ape, kId3v1}), kId3v2Comments, kId3v2Comments, false},
      // Footers that do not agree with their tag are no tag: the bytes after
      // the last frame are then unaccounted for, and the audio stays whole.
      {"ApeFooterLargerThanTheFile", Joined({audio, ApeTag(kApeItems, 1'000'000)}), {}, {}, true},
      {"ApeFooterReachingIntoTheAudio", Joined({audio, ApeTag(kApeItems, 5'000)}), {}, {}, true},
      {"ApeFooterTooSmall", Joined({audio, ApeTag(kApeItems, 8)}), {}, {}, true},
  };
}

class Mp3Tags : public testing::TestWithParam<TagCase> {};

TEST_P(Mp3Tags, AreHandedOnAndNeverDecoded) {
  const TagCase& tagCase = GetParam();
  for (bool sizeKnown : {true, false}) {
    SCOPED_TRACE(sizeKnown ? "file" : "stream");
    Mp3Session mp3(tagCase.file, sizeKnown);
    ASSERT_EQ(mp3.session->Open(), ResultOk);
    EXPECT_EQ(mp3.Comments(), sizeKnown ? tagCase.fileComments : tagCase.streamComments);
    EXPECT_EQ(mp3.Property64(FormatPropertyTotalSamples), static_cast<int64_t>(kSource.frames));
    EXPECT_EQ(mp3.session->Play(), tagCase.damaged ? ResultInvalidData : ResultEndOfStream);
    EXPECT_EQ(mp3.Delivered().size(), AudioSamples().size());
    EXPECT_TRUE(MatchesMpg123(mp3.Delivered(), AudioSamples()));
    EXPECT_EQ(mp3.Property64(FormatPropertyDamageReports), tagCase.damaged ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Tags, testing::ValuesIn(TagCases()),
                         [](const testing::TestParamInfo<TagCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(Mp3TagTexts, GenresByNumberOrNameAndLongTextsCut) {
  struct Case {
    std::string genre;
    std::string shown;
  };
  const Case cases[] = {
      {"(17)", "GENRE=Rock"},         {"17", "GENRE=Rock"},     {"(17)Garage", "GENRE=Garage"},
      {"Shoegaze", "GENRE=Shoegaze"}, {"(999)", "GENRE=(999)"}, {"(0)", "GENRE=Blues"},
      {"(12", "GENRE=(12"},
  };
  for (const Case& c : cases) {
    Mp3Session mp3(Joined({Id3v2Tag({{"TCON", "", c.genre}}), Audio()}));
    ASSERT_EQ(mp3.session->Open(), ResultOk);
    EXPECT_EQ(mp3.Comments(), Strings{c.shown}) << c.genre;
  }
  // The comment target takes 256 units, the last of them the terminating zero.
  Mp3Session mp3(Joined({Id3v2Tag({{"TIT2", "", std::string(400, 'x')}}), Audio()}));
  ASSERT_EQ(mp3.session->Open(), ResultOk);
  EXPECT_EQ(mp3.Comments(), Strings{"TITLE=" + std::string(255 - 6, 'x')});
}

}  // namespace
}  // namespace corvana::test
