/*
 * Holds the table of readable formats and answers lookups in it by content or by kind.
 * DetectInputKind goes through RecogniseFormat and InputKindName through FormatOf, so a new row
 * reaches them all.
 */
#include "sources/formats.h"

#include "sources/ac3_source.h"
#include "sources/flac_frames.h"
#include "sources/flac_source.h"

namespace corvana::player {
namespace {

// A stream cut from a longer one starts at a frame, without the signature.
bool IsFlac(std::span<const uint8_t> head) {
  // The signature test comes first because it compares four bytes, while the other may scan the
  // whole head.
  return IsFlacSignature(head) || StartsWithFlacFrames(head);
}

// Row order matters, as the first match wins: IsAc3 looks for a frame at every offset, so the FLAC
// row gets its say before it.
const InputFormat kFormats[] = {
    {
        .kind = InputKind::Flac,
        .name = "FLAC",
        .pluginFile = "flac.plg",
        .nodeClass = ClassIdMsbFirst("FLAC"),
        .recognise = IsFlac,
        .open = OpenFlacSource,
    },
    {
        .kind = InputKind::Ac3,
        .name = "AC-3",
        .pluginFile = "srd.plg",
        .nodeClass = ClassIdLsbFirst("A52_"),
        .recognise = IsAc3,
        .open = OpenAc3Source,
    },
};

}  // namespace

std::span<const InputFormat> InputFormats() {
  return kFormats;
}

const InputFormat* RecogniseFormat(std::span<const uint8_t> head) {
  for (const InputFormat& format : kFormats) {
    if (format.recognise(head))
      return &format;
  }
  return nullptr;
}

// The pointer leads into the static table, so callers neither free it nor outlive it.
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

InputKind DetectInputKind(std::span<const uint8_t> head) {
  const InputFormat* format = RecogniseFormat(head);
  return format != nullptr ? format->kind : InputKind::Unknown;
}

const char* InputKindName(InputKind kind) {
  const InputFormat* format = FormatOf(kind);
  return format != nullptr ? format->name : "unknown";
}

}  // namespace corvana::player
