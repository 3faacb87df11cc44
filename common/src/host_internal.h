// What the host's units share among themselves: the host's own base classes
// and how each sets up and tears down the leading record of its nodes.
#pragma once

#include <corvana/codec.h>
#include <corvana/format.h>

namespace corvana::host::internal {

// One of the host's own base classes. Nodes of every class derived from it
// carry its record first; the host sets that record up before any Create
// runs and tears it down before freeing the node.
struct BaseClass {
  ClassId id;
  ClassId parent;  // another base class, or 0
  uint32_t sizeBytes;
  void (*setUp)(Node* node);     // may be null
  void (*tearDown)(Node* node);  // may be null
};

// The window base record. Windows are drawn by the user interface, which is
// outside; the host keeps only the header.
struct WindowNode {
  Node base;
  void* handle;
};

void SetUpCodecNode(Node* node);
void TearDownCodecNode(Node* node);
// The node's codec record, or null when the node is no codec.
CodecNode* AsCodecNode(Node* node);
// A copy of `format` with the fields that follow from the others filled in.
PacketFormat CompletedFormat(const PacketFormat& format);
void SetUpFormatNode(Node* node);
void TearDownFormatNode(Node* node);

}  // namespace corvana::host::internal
