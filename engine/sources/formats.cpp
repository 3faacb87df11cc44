#include "sources/formats.h"

#include <algorithm>
#include <cstring>

#include "sources/ac3_source.h"
#include "sources/flac_frames.h"
#include "sources/reader_source.h"

namespace corvana::player {
namespace {

// A stream cut from a longer one starts at a frame, without the signature.
bool IsFlacStream(const Probe& probe) {
  return IsFlac(probe) || StartsWithFlacFrames(probe.head);
}

constexpr const char* kFlacExtensions[] = {"flac"};
constexpr const char* kFlacMimeTypes[] = {"audio/flac", "audio/x-flac"};
constexpr const char* kAc3Extensions[] = {"ac3"};
constexpr const char* kAc3MimeTypes[] = {"audio/ac3", "audio/x-ac3"};
constexpr const char* kMp3Extensions[] = {"mp3"};
constexpr const char* kMp3MimeTypes[] = {"audio/mpeg", "audio/mp3"};
constexpr const char* kVorbisExtensions[] = {"ogg", "oga"};
constexpr const char* kVorbisMimeTypes[] = {"audio/ogg", "audio/x-vorbis+ogg", "audio/vorbis"};
constexpr const char* kOpusExtensions[] = {"opus"};
constexpr const char* kOpusMimeTypes[] = {"audio/x-opus+ogg", "audio/opus"};
constexpr const char* kWavExtensions[] = {"wav"};
constexpr const char* kWavMimeTypes[] = {"audio/x-wav", "audio/wav", "audio/vnd.wave"};
constexpr const char* kAiffExtensions[] = {"aiff", "aif", "aifc"};
constexpr const char* kAiffMimeTypes[] = {"audio/x-aiff", "audio/aiff"};

// Formats told by a signature come before those found by scanning for frame
// headers, so that a file with a signature is never taken for what its
// samples happen to look like.
const InputFormat kFormats[] = {
    {
        .kind = InputKind::Flac,
        .name = "FLAC",
        .extensions = kFlacExtensions,
        .mimeTypes = kFlacMimeTypes,
        .mayFollowId3v2 = true,
        .pluginFile = "flac.plg",
        .nodeClass = ClassIdMsbFirst("FLAC"),
        .recognise = IsFlacStream,
        .open = OpenReaderSource,
    },
    {
        .kind = InputKind::Wav,
        .name = "WAV",
        .extensions = kWavExtensions,
        .mimeTypes = kWavMimeTypes,
        .mayFollowId3v2 = false,
        .pluginFile = "wav.plg",
        .nodeClass = ClassIdMsbFirst("WAVE"),
        .recognise = IsWav,
        .open = OpenReaderSource,
    },
    {
        .kind = InputKind::Aiff,
        .name = "AIFF",
        .extensions = kAiffExtensions,
        .mimeTypes = kAiffMimeTypes,
        .mayFollowId3v2 = false,
        .pluginFile = "wav.plg",
        .nodeClass = ClassIdMsbFirst("AIFF"),
        .recognise = IsAiff,
        .open = OpenReaderSource,
    },
    {
        .kind = InputKind::Vorbis,
        .name = "Ogg Vorbis",
        .extensions = kVorbisExtensions,
        .mimeTypes = kVorbisMimeTypes,
        .mayFollowId3v2 = false,
        .pluginFile = "ogg.plg",
        .nodeClass = ClassIdMsbFirst("VORB"),
        .recognise = IsOggVorbis,
        .open = OpenReaderSource,
    },
    {
        .kind = InputKind::Opus,
        .name = "Opus",
        .extensions = kOpusExtensions,
        .mimeTypes = kOpusMimeTypes,
        .mayFollowId3v2 = false,
        .pluginFile = "ogg.plg",
        .nodeClass = ClassIdMsbFirst("OPUS"),
        .recognise = IsOggOpus,
        .open = OpenReaderSource,
    },
    {
        .kind = InputKind::Ac3,
        .name = "AC-3",
        .extensions = kAc3Extensions,
        .mimeTypes = kAc3MimeTypes,
        .mayFollowId3v2 = true,
        .pluginFile = "srd.plg",
        .nodeClass = ClassIdLsbFirst("A52_"),
        .recognise = IsAc3,
        .open = OpenAc3Source,
    },
    {
        .kind = InputKind::Mp3,
        .name = "MP3",
        .extensions = kMp3Extensions,
        .mimeTypes = kMp3MimeTypes,
        .mayFollowId3v2 = true,
        .pluginFile = "mp3.plg",
        .nodeClass = ClassIdMsbFirst("MP3_"),
        .recognise = IsMpegAudio,
        .open = OpenReaderSource,
    },
};

void AddOnce(std::vector<std::string>* list, const char* item) {
  if (std::find(list->begin(), list->end(), item) == list->end())
    list->emplace_back(item);
}

}  // namespace

std::span<const InputFormat> InputFormats() {
  return kFormats;
}

const InputFormat* RecogniseFormat(const Probe& probe) {
  for (const InputFormat& format : kFormats) {
    if ((!probe.afterId3v2 || format.mayFollowId3v2) && format.recognise(probe))
      return &format;
  }
  return nullptr;
}

const InputFormat* FormatOf(InputKind kind) {
  for (const InputFormat& format : kFormats) {
    if (format.kind == kind)
      return &format;
  }
  return nullptr;
}

std::string FormatNames() {
  std::string names;
  for (const InputFormat& format : kFormats)
    names += (names.empty() ? "" : ", ") + std::string(format.name);
  return names;
}

std::string FormatHelpLines() {
  size_t nameWidth = 0;
  for (const InputFormat& format : kFormats)
    nameWidth = std::max(nameWidth, std::strlen(format.name));
  std::string lines;
  for (const InputFormat& format : kFormats) {
    lines += "  " + std::string(format.name) +
             std::string(nameWidth - std::strlen(format.name), ' ') + " ";
    for (const char* extension : format.extensions)
      lines += std::string(" .") + extension;
    lines += '\n';
  }
  return lines;
}

std::vector<std::string> FormatExtensions() {
  std::vector<std::string> extensions;
  for (const InputFormat& format : kFormats) {
    for (const char* extension : format.extensions)
      AddOnce(&extensions, extension);
  }
  return extensions;
}

std::vector<std::string> FormatMimeTypes() {
  std::vector<std::string> types;
  for (const InputFormat& format : kFormats) {
    for (const char* type : format.mimeTypes)
      AddOnce(&types, type);
  }
  return types;
}

InputKind DetectInputKind(const Probe& probe) {
  const InputFormat* format = RecogniseFormat(probe);
  return format != nullptr ? format->kind : InputKind::Unknown;
}

const char* InputKindName(InputKind kind) {
  const InputFormat* format = FormatOf(kind);
  return format != nullptr ? format->name : "unknown";
}

}  // namespace corvana::player
