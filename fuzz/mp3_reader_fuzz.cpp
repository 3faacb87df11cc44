// The MP3 reader as the host drives it (see format_reader_fuzz.h).
#include "format_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto plugin = corvana::fuzz::LoadPluginOrAbort("mp3.plg");
  (void)plugin;
  corvana::fuzz::DriveFormatReader(ClassIdMsbFirst("MP3_"), data, size);
  return 0;
}
