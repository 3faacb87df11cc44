/*
 * The plug-in interface shared by the host framework and every plug-in file:
 * class ids, class records, result codes, the node header and the two
 * registration calls a plug-in imports from the host.
 *
 * Plain C so that any compiler can build a plug-in against it. Every record
 * that crosses the boundary is standard layout; members named by the plug-in
 * contract keep their order, and on a 32-bit target each is one 32-bit word.
 */
#ifndef CORVANA_NODE_H
#define CORVANA_NODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Text handed between host and plug-ins is UTF-16, so that 256 characters
 * take 512 bytes as on the device. */
#ifdef __cplusplus
typedef char16_t tchar_t;
#else
typedef uint16_t tchar_t;
#endif

/* Four characters packed into 32 bits. The host compares only the value; see
 * ClassIdLsbFirst and ClassIdMsbFirst below for the two packing orders. */
typedef uint32_t ClassId;

/* Version a host passes to DLLRegister; a plug-in refuses every other value. */
enum { PluginInterfaceVersion = 528 };

/* Result codes of entry points, node operations and host calls. Success is 0,
 * failures and requests for more input are negative. */
typedef int32_t Result;
enum {
  ResultOk = 0,
  ResultNotTaken = -1,      /* the consumer did not take the packet; it stays pending */
  ResultOutOfMemory = -2,   /* an allocation failed */
  ResultInvalidData = -3,   /* the input cannot be decoded */
  ResultEndOfStream = -4,   /* a reader has delivered all its input holds */
  ResultSeekFailed = -5,    /* the seek cannot be done */
  ResultNeedMoreData = -6,  /* more input is needed */
  ResultReceiverFull = -11, /* the receiver holds all it can for now; offer the packet later */
  ResultNotCompatible = -15 /* plug-in interface version mismatch */
};

/* Time in 1/16384 s; TickNone marks a packet without a time. */
typedef int32_t Tick;
enum { TicksPerSecond = 16384, TickNone = -1 };

typedef struct Node Node;

/* Called by the host once on each new node, after the host has set up its
 * own leading record; it fills the node's operation slots. */
typedef Result (*NodeCreateFn)(Node* node);

/* Property access on a node. `Set` is the node header's fourth member:
 * plug-ins call it on host nodes (for example to hand over a tag text). */
typedef Result (*NodeGetFn)(Node* node, int32_t property, void* data, uint32_t sizeBytes);
typedef Result (*NodeSetFn)(Node* node, int32_t property, const void* data, uint32_t sizeBytes);

/* The header at the start of every node object. The host sets it up before
 * the class's create function runs. */
struct Node {
  ClassId Class;           /* id of the class the node was created as */
  const void* HostContext; /* the host's own bookkeeping; plug-ins leave it alone */
  NodeGetFn Get;           /* null when the node has no properties to read */
  NodeSetFn Set;           /* null when the node accepts no properties */
};

/* The constant record of one node class. The host keeps its address while the
 * class is registered, so it must live in static read-only storage. */
typedef struct NodeDef {
  uint32_t Size;       /* bytes of a whole node object; 0: the parent's size */
  ClassId Class;       /* id of this class */
  ClassId ParentClass; /* id of the class it derives from */
  int32_t Priority;    /* higher wins when several classes can serve */
  NodeCreateFn Create; /* may be null: the node needs no set-up of its own */
  uint32_t Reserved;   /* always 0 */
} NodeDef;

/* Imported from the host. The host keeps `def` until the class is
 * unregistered. Returns ResultOk, or a negative code when the host refuses the
 * class (an id already registered, an unknown parent, a bad record). */
Result NodeRegisterClass(const NodeDef* def);

/* The class can no longer be created. Returns ResultOk, or ResultInvalidData
 * when no class of that id is registered. */
Result NodeUnRegisterClass(ClassId id);

/* Exported by every plug-in file, and the only exports of one.
 * DLLRegister(PluginInterfaceVersion) registers the file's classes and
 * returns ResultOk; any other version returns ResultNotCompatible and
 * registers nothing. DLLUnRegister unregisters the same ids in reverse order
 * and passes on the result of the last unregistration. */
#define CORVANA_PLUGIN_EXPORT __attribute__((visibility("default")))
CORVANA_PLUGIN_EXPORT Result DLLRegister(int32_t version);
CORVANA_PLUGIN_EXPORT Result DLLUnRegister(void);
typedef Result (*DLLRegisterFn)(int32_t version);
typedef Result (*DLLUnRegisterFn)(void);

#ifdef __cplusplus
} /* extern "C" */

#include <span>

namespace corvana {

/* The whole of a plug-in file's DLLRegister: refuses every version but
 * PluginInterfaceVersion, else hands the host each record in order. What the
 * host answers does not matter: a refused class leaves the others to come. */
inline Result RegisterClasses(int32_t version, std::span<const NodeDef> classes) {
  if (version != PluginInterfaceVersion)
    return ResultNotCompatible;
  for (const NodeDef& def : classes)
    NodeRegisterClass(&def);
  return ResultOk;
}

/* The whole of a plug-in file's DLLUnRegister: the same ids in reverse
 * order, passing on the result of the last unregistration. */
inline Result UnregisterClasses(std::span<const NodeDef> classes) {
  Result result = ResultOk;
  for (auto def = classes.rbegin(); def != classes.rend(); ++def) {
    result = NodeUnRegisterClass(def->Class);
  }
  return result;
}

/* A node's Get answering with `value`: refused unless `data` is there and
 * `sizeBytes` is the size of the value's type. */
template <typename Value>
Result AnswerProperty(void* data, uint32_t sizeBytes, Value value) {
  if (data == nullptr || sizeBytes != sizeof(Value))
    return ResultInvalidData;
  *static_cast<Value*>(data) = value;
  return ResultOk;
}

}  // namespace corvana

/* First character in the least significant byte: the four bytes in memory
 * spell the id in order ("A52_" is 0x5F323541). */
constexpr ClassId ClassIdLsbFirst(const char (&name)[5]) {
  return static_cast<ClassId>(static_cast<unsigned char>(name[0])) |
         static_cast<ClassId>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<ClassId>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<ClassId>(static_cast<unsigned char>(name[3])) << 24;
}

/* First character in the most significant byte ("FLAC" is 0x464C4143). */
constexpr ClassId ClassIdMsbFirst(const char (&name)[5]) {
  return static_cast<ClassId>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<ClassId>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<ClassId>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<ClassId>(static_cast<unsigned char>(name[3]));
}

/* The host's own base classes. */
inline constexpr ClassId CodecClass = ClassIdLsbFirst("CODC");
inline constexpr ClassId RawAudioClass = ClassIdLsbFirst("RAWA");
inline constexpr ClassId WindowClass = ClassIdLsbFirst("WIN_");
/* The format-reader base is formed the other way round, as its readers do. */
inline constexpr ClassId FormatClass = ClassIdMsbFirst("FMTB");

static_assert(sizeof(void*) != 4 || sizeof(NodeDef) == 6 * 4,
              "on a 32-bit target a class record is six 32-bit words");
static_assert(sizeof(void*) != 4 || sizeof(Node) == 4 * 4,
              "on a 32-bit target the node header is four 32-bit words");
#endif

#endif /* CORVANA_NODE_H */
