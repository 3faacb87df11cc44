// How long a plug-in file stays loaded: a second load of the same file,
// under its own path or another, shares the first; an unload that would leave
// a registered class pointing into the file is refused.
#include <corvana/codec.h>
#include <corvana/dynamic_library.h>
#include <corvana/host.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using corvana::host::PluginFile;
using corvana::host::RegistryCall;

constexpr ClassId kCodec = ClassIdLsbFirst("A52_");
constexpr ClassId kRawAudio = ClassIdLsbFirst("SRD_");
const std::vector<ClassId> kSrdClasses = {kCodec, kRawAudio};
const std::string kSrdPath = CORVANA_BIN_DIR "/srd.plg";

std::unique_ptr<PluginFile> LoadOrFail(const std::string& path) {
  std::string error;
  auto file = PluginFile::Load(path, &error);
  EXPECT_NE(file, nullptr) << error;
  return file;
}

bool Registered(ClassId id) {
  return corvana::host::FindClass(id, nullptr);
}

// Whether the file is mapped into the process, asked without loading it.
bool Mapped(const std::string& path) {
  return corvana::DynamicLibrary::IsLoaded(path);
}

// Makes a codec node of `id`, runs it through its input-format change (code
// of the plug-in) and destroys it: crashes if that code is gone.
void ExpectACodecNodeWorks(ClassId id) {
  std::string error;
  Node* node = corvana::host::CreateNode(id, &error);
  ASSERT_NE(node, nullptr) << error;
  auto* codec = reinterpret_cast<CodecNode*>(node);
  ASSERT_NE(codec->InputFormatChanged, nullptr);
  codec->InputFormat.Kind = KindAudio;
  EXPECT_EQ(codec->InputFormatChanged(codec), ResultOk);
  corvana::host::DestroyNode(node);
}

// Another path to srd.plg: a link where the system's loader knows a file by
// what it is; on Windows, whose loader knows a file by its full path (a link
// would be a second file there), the same path spelt another way.
class LinkToSrd {
 public:
  LinkToSrd() : folder_(std::filesystem::path(testing::TempDir()) / "corvana-plugin-link") {
    std::filesystem::create_directories(folder_);
#ifdef _WIN32
    path_ = CORVANA_BIN_DIR "/./srd.plg";
#else
    path_ = (folder_ / "other-name.plg").string();
    std::filesystem::remove(path_);
    std::filesystem::create_symlink(kSrdPath, path_);
#endif
  }
  ~LinkToSrd() {
    std::filesystem::remove_all(folder_);
  }
  const std::string& Path() const {
    return path_;
  }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

TEST(PluginLifetime, ASecondLoadOfTheSameFileSharesTheFirst) {
  const LinkToSrd link;
  for (const std::string& secondPath : {kSrdPath, link.Path()}) {
    SCOPED_TRACE(secondPath);
    auto first = LoadOrFail(kSrdPath);
    ASSERT_NE(first, nullptr);
    std::vector<RegistryCall> calls;
    const auto previous = corvana::host::SetRegistryObserver(
        [&calls](const RegistryCall& call) { calls.push_back(call); });
    auto second = LoadOrFail(secondPath);
    corvana::host::SetRegistryObserver(previous);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(calls.empty()) << "the shared file registered again";
    EXPECT_EQ(second->RegisteredClasses(), kSrdClasses);

    // Either may go first; the classes stay until both are gone.
    second.reset();
    for (ClassId id : kSrdClasses)
      EXPECT_TRUE(Registered(id));
    ExpectACodecNodeWorks(kCodec);
    first.reset();
    for (ClassId id : kSrdClasses)
      EXPECT_FALSE(Registered(id));
    EXPECT_FALSE(Mapped(kSrdPath));
  }
}

TEST(PluginLifetime, ASharedLoadWithAnotherVersionIsRefused) {
  auto first = LoadOrFail(kSrdPath);
  ASSERT_NE(first, nullptr);
  std::string error;
  PluginFile::Failure failure{};
  EXPECT_EQ(PluginFile::Load(kSrdPath, &error, PluginInterfaceVersion + 1, &failure), nullptr);
  EXPECT_EQ(failure, PluginFile::Failure::Refused);
  EXPECT_NE(error.find("loaded already"), std::string::npos) << error;
  for (ClassId id : kSrdClasses)
    EXPECT_TRUE(Registered(id));
}

TEST(PluginLifetime, AFileStaysWhileAClassOfAnotherDerivesFromItsClass) {
  const NodeDef child = {0, ClassIdLsbFirst("KID_"), kCodec, 1000, nullptr, 0};
  auto file = LoadOrFail(kSrdPath);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(NodeRegisterClass(&child), ResultOk);

  file.reset();
  EXPECT_TRUE(Mapped(kSrdPath));
  for (ClassId id : kSrdClasses)
    EXPECT_TRUE(Registered(id));
  // Creating the child runs its parent's Create, which lies in the file.
  ExpectACodecNodeWorks(child.Class);

  // Loaded again, the kept file is the one shared; with the child gone its
  // unload goes through.
  file = LoadOrFail(kSrdPath);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->RegisteredClasses(), kSrdClasses);
  ASSERT_EQ(NodeUnRegisterClass(child.Class), ResultOk);
  file.reset();
  for (ClassId id : kSrdClasses)
    EXPECT_FALSE(Registered(id));
  EXPECT_FALSE(Mapped(kSrdPath));
}

}  // namespace
