/*
 * Finds a sound file type by extension or by word in one constant table, which also holds each
 * type's libsndfile formats and limits. Both searches ignore case and return nothing for a name
 * they don't know. The word list for messages is built from the same table, so it follows the
 * table's rows and order.
 */
#include "sinks/file_types.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace corvana::player {
namespace {

// libsndfile's FLAC encoder takes at most 24 bits.
constexpr FileTypeTraits kTypes[] = {
    {FileType::Wav, "WAV", "wav", ".wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, false, 32, true, true},
    {FileType::Flac, "FLAC", "flac", ".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, false, 24, false,
     false},
    {FileType::Aiff, "AIFF", "aiff", ".aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, false, 32, true,
     true},
    {FileType::Caf, "CAF", "caf", ".caf", SF_FORMAT_CAF, SF_FORMAT_PCM_16, false, 32, true, false},
    {FileType::OggVorbis, "Ogg Vorbis", "ogg", ".ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, true, 16,
     false, false},
    {FileType::Opus, "Ogg Opus", "opus", ".opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, true, 16, false,
     false},
    {FileType::Mp3, "MP3", "mp3", ".mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, true, 16, false,
     false},
};

// Further extensions of types already in the table. The search by word does not look here, so
// "aif" works as an extension but not as a word.
struct OtherExtension {
  const char* extension;
  FileType type;
};
constexpr OtherExtension kOtherExtensions[] = {{".aif", FileType::Aiff},
                                               {".oga", FileType::OggVorbis}};

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

const FileTypeTraits& TraitsOf(FileType type) {
  // Dereferenced without a check for the end: every FileType needs its row in kTypes.
  return *std::find_if(std::begin(kTypes), std::end(kTypes),
                       [type](const FileTypeTraits& traits) { return traits.type == type; });
}

std::optional<FileType> FileTypeByExtension(const std::string& path) {
  // Just the last extension counts, dot included: "Song.live.FLAC" gives ".flac", and a file named
  // just ".wav" has none.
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

std::string FileTypeWords() {
  std::string words;
  for (const FileTypeTraits& traits : kTypes)
    words += (words.empty() ? "" : ", ") + std::string(traits.word);
  return words;
}

}  // namespace corvana::player
