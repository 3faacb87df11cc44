// Registration of every plug-in file through the host: the class records each
// file hands over, the order of registration and unregistration, the version
// check, and what each file exports.
#include <corvana/dynamic_library.h>
#include <corvana/host.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "a52_codec.h"
#include "exported_symbols.h"
#include "flac_reader.h"
#ifdef CORVANA_WITH_FORMAT_READERS
#include "mp3_reader.h"
#include "ogg_reader.h"
#include "wav_reader.h"
#endif

namespace {

using corvana::host::ClassInfo;
using corvana::host::PluginFile;
using corvana::host::RegistryCall;

// What one class record must hold. The ids are plain numbers, independent of the helpers that form
// ids from text, and `text` is compared with what the host makes of the number.
struct ExpectedClass {
  ClassId id;
  ClassId parent;
  int32_t priority;
  uint32_t sizeBytes;  // as in the record: 0 for a class without data of its own
  bool hasCreate;
  const char* text;  // the id and its parent's as the tables write them
  const char* parentText;
};

// The order of `classes` matters: the tests compare it forwards with the registrations and
// backwards with the unregistrations.
struct PluginCase {
  const char* file;
  std::vector<ExpectedClass> classes;  // in order of registration
};

std::ostream& operator<<(std::ostream& out, const PluginCase& plugin) {
  return out << plugin.file;
}

// Sizes come from the node structs, so a row follows a change to its struct, while ids, parents
// and priorities are fixed numbers that must be edited here. The two directions of reading show in
// one row: extwin.dll's 0x57545845 is 45 58 54 57 from the bottom byte, "EXTW", whereas the
// classes under FMTB read from the top byte.
const PluginCase kPlugins[] = {
    {"extwin.dll", {{0x57545845, 0x5F4E4957, 1000, 0, true, "EXTW", "WIN_"}}},
    {"flac.plg", {{0x464C4143, 0x464D5442, 1000, sizeof(FlacReaderNode), true, "FLAC", "FMTB"}}},
#ifdef CORVANA_WITH_FORMAT_READERS
    {"mp3.plg", {{0x4D50335F, 0x464D5442, 1000, sizeof(Mp3Reader), true, "MP3_", "FMTB"}}},
    {"ogg.plg",
     {{0x564F5242, 0x464D5442, 1000, sizeof(OggReader), true, "VORB", "FMTB"},
      {0x4F505553, 0x464D5442, 1000, sizeof(OggReader), true, "OPUS", "FMTB"}}},
    {"wav.plg",
     {{0x57415645, 0x464D5442, 1000, sizeof(WavReader), true, "WAVE", "FMTB"},
      {0x41494646, 0x464D5442, 1000, sizeof(WavReader), true, "AIFF", "FMTB"}}},
#endif
    {"srd.plg",
     {{0x5F323541, 0x43444F43, 1000, sizeof(A52Codec), true, "A52_", "CODC"},
      {0x5F445253, 0x41574152, 995, 0, false, "SRD_", "RAWA"}}},
};

std::string PathOf(const PluginCase& plugin) {
  return std::string(CORVANA_BIN_DIR "/") + plugin.file;
}

// Records every registry call for the life of the object.
class RegistryLog {
 public:
  // The observer captures `this`, so a log must stay where it was built. Calls made before its
  // construction are missing from it, which the tests use to leave out their own preparations.
  RegistryLog() {
    previous_ = corvana::host::SetRegistryObserver(
        [this](const RegistryCall& call) { calls.push_back(call); });
  }
  // The destructor's body runs before the members are destroyed, so the observer is gone before
  // `calls` is. Nested logs must end in reverse order, as each puts back the observer it found.
  ~RegistryLog() { corvana::host::SetRegistryObserver(previous_); }
  std::vector<RegistryCall> calls;

 private:
  corvana::host::RegistryObserver previous_;
};

// The file opened directly, so its entry points can be called with any value.
class RawPlugin {
 public:
  // Nothing here unregisters on destruction. A test whose registrations the host accepted must
  // call Unregister() before the object goes, or the registry would keep records that lie in the
  // file.
  explicit RawPlugin(const std::string& path) {
    std::string error;
    file_ = corvana::DynamicLibrary::Open(path, &error);
    EXPECT_TRUE(file_) << error;
  }
  void* Entry(const char* name) {
    void* entry = file_.Symbol(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }
  Result Register(int32_t version) {
    auto entry = reinterpret_cast<DLLRegisterFn>(Entry("DLLRegister"));
    // Entry() has already reported a missing symbol; the substitute result only avoids a call
    // through a null pointer.
    return entry != nullptr ? entry(version) : ResultInvalidData;
  }
  Result Unregister() {
    auto entry = reinterpret_cast<DLLUnRegisterFn>(Entry("DLLUnRegister"));
    return entry != nullptr ? entry() : ResultInvalidData;
  }

 private:
  corvana::DynamicLibrary file_;
};

// Compared before and after a failed load: an equal count shows that the load left no class
// behind.
size_t RegisteredCount() {
  return corvana::host::Classes().size();
}

class PluginRegistration : public testing::TestWithParam<PluginCase> {};

TEST_P(PluginRegistration, RegistersItsRecordsInOrderAndUnregistersInReverse) {
  const PluginCase& plugin = GetParam();
  // The log must exist before Load, which registers the classes during the call. Being declared
  // before `file`, it also outlives it, so the unregistrations of an early return still reach a
  // living observer.
  RegistryLog log;
  std::string error;
  auto file = PluginFile::Load(PathOf(plugin), &error);
  ASSERT_NE(file, nullptr) << error;

  // The loop below indexes the calls by the expected classes, so a wrong count has to stop the
  // test here.
  ASSERT_EQ(log.calls.size(), plugin.classes.size());
  for (size_t i = 0; i < plugin.classes.size(); ++i) {
    const ExpectedClass& expected = plugin.classes[i];
    const RegistryCall& call = log.calls[i];
    SCOPED_TRACE(corvana::host::ClassIdText(expected.id));
    EXPECT_EQ(call.kind, RegistryCall::Kind::Register);
    EXPECT_EQ(call.result, ResultOk);
    EXPECT_EQ(call.record.Class, expected.id);
    EXPECT_EQ(call.record.ParentClass, expected.parent);
    EXPECT_EQ(call.record.Priority, expected.priority);
    // This is the size as written in the record, where 0 stands for the parent's size; the size
    // the host works out from it is checked in NodesAreWindowsOfTheParentsSize.
    EXPECT_EQ(call.record.Size, expected.sizeBytes);
    EXPECT_EQ(call.record.Create != nullptr, expected.hasCreate);
    EXPECT_EQ(call.record.Reserved, 0u);

    ClassInfo info;
    ASSERT_TRUE(corvana::host::FindClass(expected.id, &info));
    EXPECT_EQ(info.parent, expected.parent);
    EXPECT_EQ(info.priority, expected.priority);
    // The registry hands back the very address that was registered, not that of a copy, so the
    // record must stay in memory as long as its class is registered.
    EXPECT_EQ(info.def, call.address);
    EXPECT_EQ(corvana::host::ClassIdText(info.id), expected.text);
    EXPECT_EQ(corvana::host::ClassIdText(info.parent), expected.parentText);
  }

  // Emptied so that index 0 below is the first unregistration.
  log.calls.clear();
  file.reset();
  ASSERT_EQ(log.calls.size(), plugin.classes.size());
  for (size_t i = 0; i < plugin.classes.size(); ++i) {
    // For srd.plg, i = 0 picks index 2 - 1 - 0 = 1, SRD_, and i = 1 picks index 0, A52_: the class
    // registered last goes first.
    const ExpectedClass& expected = plugin.classes[plugin.classes.size() - 1 - i];
    EXPECT_EQ(log.calls[i].kind, RegistryCall::Kind::Unregister);
    EXPECT_EQ(log.calls[i].id, expected.id);
    EXPECT_EQ(log.calls[i].result, ResultOk);
    EXPECT_FALSE(corvana::host::FindClass(expected.id, nullptr));
  }
}

TEST_P(PluginRegistration, RefusesEveryOtherInterfaceVersionWithoutRegistering) {
  // The file is opened without the host's loader, so the refusal can only come from its own
  // DLLRegister.
  RawPlugin raw(PathOf(GetParam()));
  RegistryLog log;
  // The accepted version is 528. Its two neighbours catch a comparison by range, -528 one that
  // ignores the sign, and 0x2100 is 528 (0x210) with one more hexadecimal digit.
  for (int32_t version : {527, 529, 0, -528, 0x2100}) {
    EXPECT_EQ(raw.Register(version), ResultNotCompatible) << version;
  }
  // The version has to be checked before the first class is handed over, not after.
  EXPECT_TRUE(log.calls.empty());
}

TEST_P(PluginRegistration, HostRefusalDoesNotChangeTheResult) {
  const PluginCase& plugin = GetParam();
  // The host refuses an id that is already taken: take every id first.
  std::vector<NodeDef> squatters;
  for (const ExpectedClass& expected : plugin.classes) {
    squatters.push_back({0, expected.id, expected.parent, 1, nullptr, 0});
  }
  // Registration waits until the vector is complete: a growing vector moves its elements, and the
  // registry would be left with the addresses of records that are gone.
  for (const NodeDef& squatter : squatters)
    ASSERT_EQ(NodeRegisterClass(&squatter), ResultOk);

  {
    // The inner block closes the file and takes the log away before the ids are given back. The
    // log starts after the squatters were registered, so it holds the plug-in's calls alone.
    RawPlugin raw(PathOf(plugin));
    RegistryLog log;
    // DLLRegister reports success although the host turned down each of its classes; a refusal
    // does not stop it from trying the next one either, as the call count shows.
    EXPECT_EQ(raw.Register(PluginInterfaceVersion), ResultOk);
    ASSERT_EQ(log.calls.size(), plugin.classes.size());
    for (size_t i = 0; i < plugin.classes.size(); ++i) {
      EXPECT_EQ(log.calls[i].id, plugin.classes[i].id);
      EXPECT_NE(log.calls[i].result, ResultOk);
    }
  }
  for (auto it = squatters.rbegin(); it != squatters.rend(); ++it) {
    // Success here also shows that the plug-in's refused attempts did not displace the squatters.
    EXPECT_EQ(NodeUnRegisterClass(it->Class), ResultOk);
  }
}

TEST_P(PluginRegistration, ExportsExactlyTheTwoEntryPoints) {
  // Comparing whole sets makes an additional export fail the test just as a missing one does.
  EXPECT_EQ(corvana::test::ExportedSymbols(PathOf(GetParam())),
            (std::set<std::string>{"DLLRegister", "DLLUnRegister"}));
}

TEST_P(PluginRegistration, LoaderWithAnotherVersionFailsAndLeavesRegistryAsItWas) {
  const size_t before = RegisteredCount();
  std::string error;
  PluginFile::Failure failure{};
  EXPECT_EQ(PluginFile::Load(PathOf(GetParam()), &error, 527, &failure), nullptr);
  EXPECT_EQ(failure, PluginFile::Failure::Refused);
  EXPECT_NE(error.find("refused interface version 527"), std::string::npos) << error;
  EXPECT_EQ(RegisteredCount(), before);
}

// GoogleTest accepts only letters, digits and underscores in a test name, so "extwin.dll" becomes
// "extwin_dll".
INSTANTIATE_TEST_SUITE_P(AllFiles, PluginRegistration, testing::ValuesIn(kPlugins),
                         [](const testing::TestParamInfo<PluginCase>& param) {
                           std::string name = param.param.file;
                           for (char& c : name) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

TEST(ExtWindow, RecordReadsAsSixWordsAndCreateLeavesTheNodeAlone) {
  RawPlugin raw(CORVANA_BIN_DIR "/extwin.dll");
  RegistryLog log;
  ASSERT_EQ(raw.Register(PluginInterfaceVersion), ResultOk);
  ASSERT_EQ(log.calls.size(), 1u);
  // The reference leads into the loaded file, so it is valid only while `raw` keeps that file
  // open.
  const NodeDef& record = *log.calls[0].address;
  // Only with 4-byte pointers is the record six 32-bit words, 24 bytes in all; a wider Create
  // pointer shifts what follows it.
  if constexpr (sizeof(void*) == 4) {
    uint32_t words[6];
    std::memcpy(words, &record, sizeof words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0x57545845u);
    EXPECT_EQ(words[2], 0x5F4E4957u);
    EXPECT_EQ(words[3], 1000u);
    EXPECT_EQ(words[4], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.Create)));
    EXPECT_EQ(words[5], 0u);
  }

  unsigned char node[64];
  // A fill other than zero makes a Create that clears the node show up as well.
  std::memset(node, 0xA5, sizeof node);
  unsigned char untouched[sizeof node];
  std::memcpy(untouched, node, sizeof node);
  EXPECT_EQ(record.Create(reinterpret_cast<Node*>(node)), ResultOk);
  EXPECT_EQ(std::memcmp(node, untouched, sizeof node), 0);
  // The class was accepted by the host, so it must leave the registry before `raw` closes the
  // file.
  EXPECT_EQ(raw.Unregister(), ResultOk);
}

TEST(ExtWindow, NodesAreWindowsOfTheParentsSize) {
  std::string error;
  auto file = PluginFile::Load(CORVANA_BIN_DIR "/extwin.dll", &error);
  ASSERT_NE(file, nullptr) << error;
  ClassInfo window, extWindow;
  ASSERT_TRUE(corvana::host::FindClass(WindowClass, &window));
  ASSERT_TRUE(corvana::host::FindClass(0x57545845, &extWindow));
  // The record's own size is 0, so the host has to take the size from the parent class.
  EXPECT_EQ(extWindow.sizeBytes, window.sizeBytes);
  EXPECT_TRUE(corvana::host::IsDerivedFrom(0x57545845, WindowClass));

  Node* node = corvana::host::CreateNode(0x57545845, &error);
  ASSERT_NE(node, nullptr) << error;
  EXPECT_EQ(node->Class, 0x57545845u);
  // The node goes first; `file` unloads the code of its class at the end of the test.
  corvana::host::DestroyNode(node);
}

TEST(PluginLoader, FilesThatAreNoPluginsGiveAClearErrorAndChangeNothing) {
  struct Case {
    std::string path;
    std::string reason;
    PluginFile::Failure failure;
  };
  // The three files fail at successive steps: opening the file, finding its entry points, and
  // registering. Each error must name both the path and the reason.
  const Case cases[] = {
      {CORVANA_BIN_DIR "/no-such-file.plg", "cannot be opened", PluginFile::Failure::CannotOpen},
      {CORVANA_HOST_LIBRARY, "does not export DLLRegister", PluginFile::Failure::NotAPlugin},
      // Its two classes registered, then it refuses: both are taken back.
      {CORVANA_REFUSING_PLUGIN, "refused interface version 528", PluginFile::Failure::Refused},
  };
  const size_t before = RegisteredCount();
  for (const Case& c : cases) {
    std::string error;
    PluginFile::Failure failure{};
    EXPECT_EQ(PluginFile::Load(c.path, &error, PluginInterfaceVersion, &failure), nullptr);
    EXPECT_EQ(failure, c.failure) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // Checked after every case, so a class left behind is blamed on the file that left it.
    EXPECT_EQ(RegisteredCount(), before);
  }
}

}  // namespace
