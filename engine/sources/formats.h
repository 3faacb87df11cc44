// The formats the player reads, in one table: how each is named to users
// (extensions, MIME types), how it is recognised by its content, the plug-in
// that reads or decodes it, and how its source is made. Adding a format is
// one row here plus its plug-in; every list a user sees comes from the rows.
#pragma once

#include <corvana/node.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sources/input_file.h"
#include "sources/input_kind.h"
#include "sources/source.h"

namespace corvana::player {

struct InputFormat;

// A source over `input`, which was recognised as `format`. Null with a
// one-line reason.
using OpenSourceFn = std::unique_ptr<Source> (*)(const InputFormat& format, InputFile input,
                                                 const SourceOptions& options, std::string* error);

struct InputFormat {
  InputKind kind;
  const char* name;                         // as messages name it: "FLAC"
  std::span<const char* const> extensions;  // lower case, without the dot
  std::span<const char* const> mimeTypes;   // the first is the format's own
  bool mayFollowId3v2;                      // recognised after an ID3v2 tag too
  const char* pluginFile;                   // loaded before the first source is made
  ClassId nodeClass;                        // the plug-in's class the source drives
  // Whether the probe starts a stream of this format.
  bool (*recognise)(const Probe& probe);
  OpenSourceFn open;
};

std::span<const InputFormat> InputFormats();

// The first row that recognises the probe, or null. Past an ID3v2 tag only
// the rows that may follow one are asked.
const InputFormat* RecogniseFormat(const Probe& probe);

// The row of `kind`, or null for InputKind::Unknown.
const InputFormat* FormatOf(InputKind kind);

// "FLAC, AC-3, …": every format the player reads.
std::string FormatNames();

// One line a format, indented, its name and extensions ("  FLAC  .flac\n"):
// the block the programs' help texts list the formats in.
std::string FormatHelpLines();

// Every row's extensions ("flac", …) and MIME types, in table order, each once.
std::vector<std::string> FormatExtensions();
std::vector<std::string> FormatMimeTypes();

}  // namespace corvana::player
