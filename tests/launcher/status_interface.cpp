// A user-interface library for tests: its entry ends at once with the number
// its command line starts with, so that a test sees which status the launcher
// ends with after the user interface returns.
#include <corvana/platform/platform.h>

#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t CORVANA_ENTRY_CALL
Main(const char16_t* /*applicationName*/, const char16_t* /*version*/, std::int32_t /*mode*/,
     const char16_t* commandLine) {
  constexpr std::int32_t kBase = 10;
  std::int32_t result = 0;
  for (const char16_t* unit = commandLine; unit != nullptr && *unit >= u'0' && *unit <= u'9';
       ++unit)
    result = result * kBase + (*unit - u'0');
  return result;
}
