// The formats the player reads, in one table: how each is recognised by its
// content, the plug-in that reads or decodes it, and how its source is made.
// Adding a format is one row here plus its plug-in and its source.
#pragma once

#include <corvana/node.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sources/input_file.h"
#include "sources/input_kind.h"
#include "sources/source.h"

namespace corvana::player {

struct InputFormat {
  InputKind kind;
  const char* name;        // as messages name it: "FLAC"
  const char* pluginFile;  // loaded before the first source is made
  ClassId nodeClass;       // the plug-in's class the source drives
  // Whether `head`, the input's first bytes (at most kInputKindProbeBytes),
  // starts a stream of this format.
  bool (*recognise)(std::span<const uint8_t> head);
  // A source over `input`, which was recognised as this format. Null with a
  // one-line reason.
  std::unique_ptr<Source> (*open)(InputFile input, const SourceOptions& options,
                                  std::string* error);
};

std::span<const InputFormat> InputFormats();

// The first row that recognises `head`, or null.
const InputFormat* RecogniseFormat(std::span<const uint8_t> head);

// The row of `kind`, or null for InputKind::Unknown.
const InputFormat* FormatOf(InputKind kind);

// "FLAC, AC-3": every format the player reads.
std::string FormatNames();

}  // namespace corvana::player
