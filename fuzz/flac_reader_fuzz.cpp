// The FLAC reader as the host drives it (see format_reader_fuzz.h).
#include "format_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto plugin = corvana::fuzz::LoadPluginOrAbort("flac.plg");
  (void)plugin;
  corvana::fuzz::DriveFormatReader(ClassIdMsbFirst("FLAC"), data, size);
  return 0;
}
