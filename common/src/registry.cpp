// The class registry and node creation.
//
// Plug-ins call NodeRegisterClass from DLLRegister, so the registry is one
// process-wide table. The lock is never held while plug-in code runs:
// Create functions and observers are called after it is released.
#include <corvana/host.h>

#include "host_internal.h"
#include "registry_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvana::host {
namespace {

using internal::BaseClass;

// A parent stands before its child, as CodecClass before RawAudioClass, because Registry copies
// the rows in this order. Nodes keep a pointer to their root's row in HostContext, so the table
// has to outlive them.
const BaseClass kBaseClasses[] = {
    {CodecClass, 0, sizeof(CodecNode), internal::SetUpCodecNode, internal::TearDownCodecNode},
    {RawAudioClass, CodecClass, sizeof(CodecNode), nullptr, nullptr},
    {FormatClass, 0, sizeof(FormatBase), internal::SetUpFormatNode, internal::TearDownFormatNode},
    {WindowClass, 0, sizeof(internal::WindowNode), nullptr, nullptr},
};

struct Registry {
  std::mutex lock;
  std::vector<ClassInfo> classes;  // base classes first, then in order of registration
  RegistryObserver observer;

  Registry() {
    for (const BaseClass& base : kBaseClasses) {
      classes.push_back({base.id, base.parent, 0, base.sizeBytes, nullptr});
    }
  }

  // Callers hold the lock.
  const ClassInfo* Find(ClassId id) const {
    // The result points into `classes`, where a later registration or removal can invalidate it,
    // so callers copy what they need before they release the lock.
    auto found = std::find_if(classes.begin(), classes.end(),
                              [id](const ClassInfo& info) { return info.id == id; });
    return found == classes.end() ? nullptr : &*found;
  }

  // An id counts as derived from itself even when it is not registered, since the ids are compared
  // before the lookup.
  bool DerivesFrom(ClassId id, ClassId ancestor) const {
    // Parents are registered before their children, so every chain ends
    // within classes.size() steps.
    for (size_t step = 0; step <= classes.size(); ++step) {
      if (id == ancestor)
        return true;
      const ClassInfo* info = Find(id);
      if (info == nullptr || info->parent == 0)
        return false;
      id = info->parent;
    }
    return false;
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

const BaseClass* BaseOf(ClassId id) {
  for (const BaseClass& base : kBaseClasses) {
    if (base.id == id)
      return &base;
  }
  return nullptr;
}

// Where Register notes new ids; null while no RegisteringScope is alive on this thread. Being per
// thread, it keeps files loaded on different threads from mixing their lists.
thread_local std::vector<ClassId>* registeringFile = nullptr;

Result Register(const NodeDef* def) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  if (def == nullptr || def->Class == 0)
    return ResultInvalidData;
  if (registry.Find(def->Class) != nullptr)
    return ResultInvalidData;
  const ClassInfo* parent = registry.Find(def->ParentClass);
  if (parent == nullptr)
    return ResultInvalidData;
  // A node record begins with its parent's record, so it cannot be smaller.
  if (def->Size != 0 && def->Size < parent->sizeBytes)
    return ResultInvalidData;
  // A size of 0 takes over the parent's: under a parent of 200 bytes, 0 gives 200, 240 stays 240,
  // and 100 has been refused above.
  const uint32_t sizeBytes = def->Size != 0 ? def->Size : parent->sizeBytes;
  // The record is also kept by pointer, and CreateNode later reads Create through it, so `def`
  // must stay valid while the class is registered.
  registry.classes.push_back({def->Class, def->ParentClass, def->Priority, sizeBytes, def});
  if (registeringFile != nullptr)
    registeringFile->push_back(def->Class);
  return ResultOk;
}

Result Unregister(ClassId id) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  const ClassInfo* info = registry.Find(id);
  // A null `def` marks the host's own classes, which cannot be removed.
  if (info == nullptr || info->def == nullptr)
    return ResultInvalidData;
  const bool hasChildren = std::any_of(registry.classes.begin(), registry.classes.end(),
                                       [id](const ClassInfo& other) { return other.parent == id; });
  if (hasChildren)
    return ResultInvalidData;
  registry.classes.erase(registry.classes.begin() + (info - registry.classes.data()));
  return ResultOk;
}

// Calls a copy of the observer, which may therefore use the registry or replace itself without a
// deadlock. A thread that has made its copy can still call the old observer just after a
// replacement.
void Notify(const RegistryCall& call) {
  RegistryObserver observer;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    observer = registry.observer;
  }
  if (observer)
    observer(call);
}

}  // namespace

namespace internal {

RegisteringScope::RegisteringScope(std::vector<ClassId>* classes) : previous_(registeringFile) {
  registeringFile = classes;
}
RegisteringScope::~RegisteringScope() {
  registeringFile = previous_;
}

}  // namespace internal

bool FindClass(ClassId id, ClassInfo* info) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  const ClassInfo* found = registry.Find(id);
  if (found != nullptr && info != nullptr)
    *info = *found;
  return found != nullptr;
}

std::vector<ClassInfo> Classes() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  return registry.classes;
}

std::vector<ClassInfo> ClassesDerivedFrom(ClassId ancestor) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  std::vector<ClassInfo> derived;
  for (const ClassInfo& info : registry.classes) {
    if (info.id != ancestor && registry.DerivesFrom(info.id, ancestor))
      derived.push_back(info);
  }
  // Higher priorities come first and equal ones keep their order of registration: 100, 300, 300
  // becomes both 300s as registered, then 100.
  std::stable_sort(derived.begin(), derived.end(),
                   [](const ClassInfo& a, const ClassInfo& b) { return a.priority > b.priority; });
  return derived;
}

bool IsDerivedFrom(ClassId id, ClassId ancestor) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  // The extra lookup makes an unregistered id derive from nothing, not even from itself.
  return registry.Find(id) != nullptr && registry.DerivesFrom(id, ancestor);
}

RegistryObserver SetRegistryObserver(RegistryObserver observer) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  std::swap(registry.observer, observer);
  return observer;
}

Node* CreateNode(ClassId id, std::string* error) {
  auto fail = [error](std::string reason) -> Node* {
    if (error != nullptr)
      *error = std::move(reason);
    return nullptr;
  };
  // The chain from the class up to the host's base class it derives from.
  std::vector<ClassInfo> chain;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // Entries are copied because the table may change once the lock is released. For a class
    // registered under RawAudioClass the chain is that class, RawAudioClass, CodecClass.
    for (const ClassInfo* info = registry.Find(id); info != nullptr;
         info = info->parent != 0 ? registry.Find(info->parent) : nullptr) {
      chain.push_back(*info);
      if (chain.size() > registry.classes.size())
        break;
    }
  }
  if (chain.empty())
    return fail("no class " + ClassIdText(id) + " is registered");
  const ClassInfo& root = chain.back();
  const BaseClass* base = BaseOf(root.id);
  if (base == nullptr)
    return fail("class " + ClassIdText(id) + " derives from no host class");

  // No class is smaller than its parent, so the size of the requested class has room for every
  // layer. Fields that no layer sets start as zero.
  void* memory = std::calloc(1, chain.front().sizeBytes);
  if (memory == nullptr)
    return fail("out of memory for a node of " + ClassIdText(id));
  auto* node = static_cast<Node*>(memory);
  node->Class = id;
  node->HostContext = base;
  // Both loops run from the root towards the requested class, so a layer finds its parent's part
  // done. The host's set-up is complete before the first plug-in Create sees the node.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const BaseClass* layer = BaseOf(it->id);
    if (layer != nullptr && layer->setUp != nullptr)
      layer->setUp(node);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it->def == nullptr || it->def->Create == nullptr)
      continue;
    const Result result = it->def->Create(node);
    if (result != ResultOk) {
      // HostContext was set before any Create ran, so the host's part can be torn down even when
      // the first one fails.
      DestroyNode(node);
      return fail("creating a node of " + ClassIdText(id) + " failed with result " +
                  std::to_string(result));
    }
  }
  return node;
}

// HostContext holds the row of the chain's root, so a node under RawAudioClass is torn down by
// CodecClass's function. The memory came from calloc and goes back through free.
void DestroyNode(Node* node) {
  if (node == nullptr)
    return;
  const auto* base = static_cast<const BaseClass*>(node->HostContext);
  if (base != nullptr && base->tearDown != nullptr)
    base->tearDown(node);
  std::free(node);
}

std::string ClassIdText(ClassId id) {
  // This takes the registry's lock, which is not recursive, so the text must be built while the
  // lock is free, as CreateNode does. An id of 0x41424344 reads "ABCD" for a format and "DCBA" for
  // anything else.
  const bool firstCharacterHigh = IsDerivedFrom(id, FormatClass);
  std::string text;
  for (int index = 0; index < 4; ++index) {
    const int shift = firstCharacterHigh ? 24 - 8 * index : 8 * index;
    const char c = static_cast<char>((id >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

}  // namespace corvana::host

extern "C" {

Result NodeRegisterClass(const NodeDef* def) {
  using namespace corvana::host;
  const Result result = Register(def);
  RegistryCall call{RegistryCall::Kind::Register, def != nullptr ? def->Class : 0, {}, def, result};
  if (def != nullptr)
    call.record = *def;
  // Refused registrations are reported too, with their result; a null `def` appears as class 0
  // with an empty record.
  Notify(call);
  return result;
}

Result NodeUnRegisterClass(ClassId id) {
  using namespace corvana::host;
  const Result result = Unregister(id);
  Notify({RegistryCall::Kind::Unregister, id, {}, nullptr, result});
  return result;
}

}  // extern "C"
