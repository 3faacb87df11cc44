// Damaged and unusual Ogg input: cut files, corrupt pages and bytes after the
// end are reported as damage, never as a clean end; chained streams play on
// while their format holds; input that is not the class's format is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ogg_fixture.h"

namespace corvana::test {
namespace {

// The count held by every two-channel source here and by the first stream of each chain, so a
// change moves the expected sample totals with it.
constexpr int32_t kChannels = 2;
// Where a page header holds the granule position.
constexpr size_t kGranuleAt = 6;

using Edit = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

// Keeps the first sizeBytes bytes. The size must not exceed the file's own, as the iterator
// arithmetic is unchecked; the callers take it from the file's size or its page offsets.
std::vector<uint8_t> Cut(const std::vector<uint8_t>& file, size_t sizeBytes) {
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(sizeBytes)};
}

struct Played {
  Result end;
  std::vector<int16_t> samples;
  int64_t damageReports;
};

// Opening is expected to succeed even for a damaged file, because the edits leave the header pages
// alone. The samples and the report count are read while the session still exists, after Play has
// returned.
Played Play(Codec codec, const std::vector<uint8_t>& file, Input input) {
  OggSession session(codec, file, input);
  EXPECT_EQ(session.Host().Open(), ResultOk);
  const Result end = session.Host().Play();
  return {end, session.Delivered(), session.Property(FormatPropertyDamageReports)};
}

TEST(OggDamage, ACutOrCorruptFileIsReportedAsDamageWithWhatCameBeforeIt) {
  struct Case {
    const char* name;
    Edit edit;
    bool reportsGaps;  // a gap in the pages is reported while playing
    bool startsWhole;  // the samples before the damage are the whole file's
  };
  // The two cuts leave an unbroken run of pages, so no gap is reported and only the end result
  // tells of the damage. The other edits leave something in the stream that the reader has to step
  // over, which counts as a report.
  const Case cases[] = {
      {"cut inside a page", [](const auto& file) { return Cut(file, file.size() * 3 / 5); }, false,
       true},
      {"cut before the last page",
       [](const auto& file) { return Cut(file, PageOffsets(file).back()); }, false, true},
      {"a page's byte changed",
       [](const auto& file) {
         // The middle page is changed: with 8 pages, index 4. The page keeps its old checksum,
         // which no longer fits its bytes. XOR with a nonzero value changes the byte whatever it
         // held.
         const std::vector<size_t> pages = PageOffsets(file);
         std::vector<uint8_t> edited = file;
         edited.at(pages.at(pages.size() / 2) + 100) ^= 0x55;
         return edited;
       },
       true, true},
      // The libraries take the stream to begin at the next page.
      {"the first page of audio changed",
       [](const auto& file) {
         std::vector<uint8_t> edited = file;
         // Header pages carry a granule position of 0, so the first page with a nonzero byte among
         // those eight is the first one of audio.
         for (size_t page : PageOffsets(file)) {
           if (std::any_of(file.begin() + static_cast<std::ptrdiff_t>(page + kGranuleAt),
                           file.begin() + static_cast<std::ptrdiff_t>(page + kGranuleAt + 8),
                           [](uint8_t byte) { return byte != 0; })) {
             edited.at(page + 100) ^= 0x55;
             // Later audio pages have nonzero positions too; without the break each of them would
             // be corrupted as well.
             break;
           }
         }
         return edited;
       },
       true, false},
      {"a page missing",
       [](const auto& file) {
         // Drops one whole page: with 8 pages, 0 to 3 stay and 5 to 7 follow. Each remaining page
         // is intact, so only the jump from one to the next shows the loss.
         const std::vector<size_t> pages = PageOffsets(file);
         const size_t at = pages.size() / 2;
         std::vector<uint8_t> edited = Cut(file, pages.at(at));
         edited.insert(edited.end(), file.begin() + static_cast<std::ptrdiff_t>(pages.at(at + 1)),
                       file.end());
         return edited;
       },
       true, true},
      {"bytes after the last page",
       [](const auto& file) {
         // All pages of the stream are intact here, its last one included, yet the trailing bytes
         // must still turn the end into damage.
         std::vector<uint8_t> edited = file;
         edited.insert(edited.end(), 300, 0x5A);
         return edited;
       },
       true, true},
  };
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    // Pages of a tenth of a second at most, so that the damage lies well
    // inside the audio.
    const std::vector<std::string> shortPages = codec == Codec::Opus
                                                    ? std::vector<std::string>{"--max-delay", "100"}
                                                    : std::vector<std::string>{};
    // Two seconds of audio, which at a tenth of a second a page gives Opus about twenty pages.
    const std::vector<uint8_t> file = Encode(codec, Tones(kChannels, 48000, 96'000), shortPages);
    // The edits index the middle page and the one after it, so a file of very few pages would
    // break them or put the damage in the headers.
    ASSERT_GE(PageOffsets(file).size(), 8u);
    const std::vector<int16_t> whole = Play(codec, file, Input::Memory).samples;
    for (const Case& c : cases) {
      for (Input input : {Input::Memory, Input::Pipe}) {
        SCOPED_TRACE(std::string(NameOf(codec)) + ", " + c.name + ", " + NameOf(input));
        const Played played = Play(codec, c.edit(file), input);
        EXPECT_EQ(played.end, ResultInvalidData);
        // Only whether anything was reported is compared, not how often, since one edit may lead
        // to several reports.
        EXPECT_EQ(played.damageReports > 0, c.reportsGaps);
        EXPECT_LE(played.samples.size(), whole.size());
        if (c.startsWhole) {
          // A third stays clear of the damage. Of 192,000 samples a page lost in the middle lies
          // near 96,000, while a third of what was delivered is at most 64,000. Dividing by the
          // channels gives whole frames, 32,000 in that example.
          const size_t before = played.samples.size() / 3;
          EXPECT_EQ(Slice(played.samples, kChannels, 0, before / kChannels),
                    Slice(whole, kChannels, 0, before / kChannels));
        }
      }
    }
  }
}

// Joins two separately encoded files end to end, so the second brings its own headers, and checks
// how many samples come out on either side of the join.
TEST(OggDamage, ChainedStreamsPlayOnWhileTheFormatHoldsAndStopAsDamageWhenItChanges) {
  struct Case {
    const char* name;
    Pcm second;
    bool playsOn;
  };
  const Case cases[] = {
      {"same format", Tones(kChannels, 48000, 30'000, {300, 400}), true},
      {"one channel", Tones(1, 48000, 30'000), false},
      {"another rate", Tones(kChannels, 32000, 30'000), false},
  };
  const Pcm first = Tones(kChannels, 48000, 40'000);
  for (Codec codec : {Codec::Vorbis, Codec::Opus}) {
    const std::vector<uint8_t> firstFile = Encode(codec, first);
    for (const Case& c : cases) {
      std::vector<uint8_t> chained = firstFile;
      const std::vector<uint8_t> secondFile = Encode(codec, c.second);
      chained.insert(chained.end(), secondFile.begin(), secondFile.end());
      for (Input input : {Input::Memory, Input::Pipe}) {
        SCOPED_TRACE(std::string(NameOf(codec)) + ", " + c.name + ", " + NameOf(input));
        const Played played = Play(codec, chained, input);
        // Opus decodes every rate at 48 kHz: only the channels can differ.
        const bool playsOn = c.playsOn || (codec == Codec::Opus && c.second.channels == kChannels);
        // The length after resampling to 48 kHz: 30,000 frames at 32,000 Hz become 30,000 * 48,000
        // / 32,000 = 45,000. Multiplying first keeps the integer division exact.
        const size_t secondFrames =
            codec == Codec::Opus ? c.second.Frames() * 48000 / static_cast<size_t>(c.second.rate)
                                 : c.second.Frames();
        if (playsOn) {
          EXPECT_EQ(played.end, ResultEndOfStream);
          // Both streams in full: two Opus streams of 40,000 and 45,000 frames give 85,000 * 2 =
          // 170,000 samples.
          EXPECT_EQ(played.samples.size(), (first.Frames() + secondFrames) * kChannels);
        } else {
          EXPECT_EQ(played.end, ResultInvalidData);
          // The first stream is still delivered to its last sample, 80,000 here, and nothing of
          // the second follows.
          EXPECT_EQ(played.samples.size(), first.samples.size());
        }
        // A change of format ends play as damage but is not counted as a gap, so the count stays 0
        // in both outcomes.
        EXPECT_EQ(played.damageReports, 0);
      }
    }
  }
}

TEST(OggDamage, InputOfAnotherFormatIsRefusedAtOpen) {
  const std::vector<uint8_t> vorbis = Encode(Codec::Vorbis, Tones(kChannels, 48000, 4800));
  const std::vector<uint8_t> opus = Encode(Codec::Opus, Tones(kChannels, 48000, 4800));
  struct Case {
    const char* name;
    Codec codec;
    std::vector<uint8_t> file;
  };
  // For "headers only" the cut falls at the second page's offset, which leaves just the first
  // page: the stream names its codec, but its other headers and all audio are absent. For
  // "nothing" on a pipe, the writer closes its end without having written a byte.
  const Case cases[] = {
      {"Opus as Vorbis", Codec::Vorbis, opus},
      {"Vorbis as Opus", Codec::Opus, vorbis},
      {"nothing", Codec::Vorbis, {}},
      {"nothing", Codec::Opus, {}},
      {"headers only", Codec::Vorbis, Cut(vorbis, PageOffsets(vorbis).at(1))},
      {"headers only", Codec::Opus, Cut(opus, PageOffsets(opus).at(1))},
      {"text", Codec::Opus, std::vector<uint8_t>(5000, 'x')},
  };
  for (const Case& c : cases) {
    for (Input input : {Input::Memory, Input::Pipe}) {
      SCOPED_TRACE(std::string(c.name) + " " + NameOf(c.codec) + " " + NameOf(input));
      OggSession session(c.codec, c.file, input);
      EXPECT_EQ(session.Host().Open(), ResultInvalidData);
    }
  }
}

}  // namespace
}  // namespace corvana::test
