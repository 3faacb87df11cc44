// The sound file types the player writes, told by a name's extension or
// chosen by a word such as "flac".
#pragma once

#include <optional>
#include <string>

namespace corvana::player {

enum class FileType { Wav, Flac, Aiff, Caf, OggVorbis, Opus, Mp3 };

struct FileTypeTraits {
  FileType type;
  const char* name;       // as messages name it: "WAV"
  const char* word;       // as a command line chooses it: "wav"
  const char* extension;  // what a file of the type is named with: ".wav"
  int container;          // libsndfile's major format
  int coding;             // libsndfile's subtype for 16-bit samples, or the codec
  bool lossy;             // coded by a codec: no sample format to choose
  int mostIntegerBits;    // the deepest integer samples it is written with
  bool holdsFloat;        // can hold 32-bit float samples
  bool sizesIn32Bits;     // its header counts the data in 32 bits
};

const FileTypeTraits& TraitsOf(FileType type);

// By the name's extension, in any case (.wav; .flac; .aiff or .aif; .caf;
// .ogg or .oga; .opus; .mp3). Nothing for any other name.
std::optional<FileType> FileTypeByExtension(const std::string& path);

// By its word ("wav", "flac", "aiff", "caf", "ogg", "opus", "mp3").
std::optional<FileType> FileTypeByWord(const std::string& word);

// "wav, flac, aiff, …", for messages.
std::string FileTypeWords();

}  // namespace corvana::player
