// The host's side of format readers: the format base record.
#include "host_internal.h"

namespace corvana::host::internal {

void SetUpFormatNode(Node* node) {
  auto* format = reinterpret_cast<FormatBase*>(node);
  format->Reader.Owner = format;
  format->FileSize = -1;
}

void TearDownFormatNode(Node* node) {
  auto* format = reinterpret_cast<FormatBase*>(node);
  if (format->Release != nullptr) format->Release(format);
}

}  // namespace corvana::host::internal
