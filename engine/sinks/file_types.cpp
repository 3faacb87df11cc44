#include "sinks/file_types.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace corvana::player {
namespace {

// The rates of MPEG 1, 2 and 2.5 layer III, and those Opus codes.
constexpr int kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

// libsndfile's FLAC encoder takes at most 24 bits.
constexpr FileTypeTraits kTypes[] = {
    {FileType::Wav,
     "WAV",
     "wav",
     ".wav",
     SF_FORMAT_WAV,
     SF_FORMAT_PCM_16,
     false,
     32,
     true,
     true,
     {}},
    {FileType::Flac,
     "FLAC",
     "flac",
     ".flac",
     SF_FORMAT_FLAC,
     SF_FORMAT_PCM_16,
     false,
     24,
     false,
     false,
     {}},
    {FileType::Aiff,
     "AIFF",
     "aiff",
     ".aiff",
     SF_FORMAT_AIFF,
     SF_FORMAT_PCM_16,
     false,
     32,
     true,
     true,
     {}},
    {FileType::Caf,
     "CAF",
     "caf",
     ".caf",
     SF_FORMAT_CAF,
     SF_FORMAT_PCM_16,
     false,
     32,
     true,
     false,
     {}},
    {FileType::OggVorbis,
     "Ogg Vorbis",
     "ogg",
     ".ogg",
     SF_FORMAT_OGG,
     SF_FORMAT_VORBIS,
     true,
     16,
     false,
     false,
     {}},
    {FileType::Opus, "Ogg Opus", "opus", ".opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, true, 16, false,
     false, kOpusRates},
    {FileType::Mp3, "MP3", "mp3", ".mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, true, 16, false,
     false, kMp3Rates},
};

struct OtherExtension {
  const char* extension;
  FileType type;
};
constexpr OtherExtension kOtherExtensions[] = {{".aif", FileType::Aiff},
                                               {".oga", FileType::OggVorbis}};

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

const FileTypeTraits& TraitsOf(FileType type) {
  return *std::find_if(std::begin(kTypes), std::end(kTypes),
                       [type](const FileTypeTraits& traits) { return traits.type == type; });
}

std::optional<FileType> FileTypeByExtension(const std::string& path) {
  const std::string extension = Lowered(std::filesystem::path(path).extension().string());
  for (const FileTypeTraits& traits : kTypes) {
    if (extension == traits.extension)
      return traits.type;
  }
  for (const OtherExtension& other : kOtherExtensions) {
    if (extension == other.extension)
      return other.type;
  }
  return std::nullopt;
}

std::optional<FileType> FileTypeByWord(const std::string& word) {
  const std::string lowered = Lowered(word);
  for (const FileTypeTraits& traits : kTypes) {
    if (lowered == traits.word)
      return traits.type;
  }
  return std::nullopt;
}

std::string FileTypeRefusal(FileType type, int sampleRate, int bits) {
  const FileTypeTraits& traits = TraitsOf(type);
  if (!traits.rates.empty() &&
      std::find(traits.rates.begin(), traits.rates.end(), sampleRate) == traits.rates.end()) {
    std::string rates;
    for (const int rate : traits.rates)
      rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
    return std::string(traits.name) + " output takes " + rates + " Hz only, not " +
           std::to_string(sampleRate) + " Hz";
  }
  if (!traits.lossy && bits > traits.mostIntegerBits) {
    return std::string(traits.name) + " output holds at most " +
           std::to_string(traits.mostIntegerBits) + "-bit samples, not " + std::to_string(bits) +
           " (WAV, AIFF and CAF keep them all)";
  }
  return {};
}

std::string FileTypeWords() {
  std::string words;
  for (const FileTypeTraits& traits : kTypes)
    words += (words.empty() ? "" : ", ") + std::string(traits.word);
  return words;
}

}  // namespace corvana::player
