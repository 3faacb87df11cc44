// The host's class registry and node creation, and the class id helpers.
#include <corvana/codec.h>
#include <corvana/format.h>
#include <corvana/host.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

using corvana::host::ClassInfo;

// The same four letters give two different ids: "FLAC" is 0x464C4143 with its first letter in the
// top byte and 0x43414C46 with it in the bottom byte.
TEST(ClassIds, HelpersFormTheNumericValues) {
  struct Case {
    ClassId formed;
    ClassId value;
  };
  const Case cases[] = {
      {ClassIdLsbFirst("A52_"), 0x5F323541}, {ClassIdLsbFirst("SRD_"), 0x5F445253},
      {ClassIdLsbFirst("CODC"), 0x43444F43}, {ClassIdLsbFirst("RAWA"), 0x41574152},
      {ClassIdLsbFirst("EXTW"), 0x57545845}, {ClassIdLsbFirst("WIN_"), 0x5F4E4957},
      {ClassIdMsbFirst("FLAC"), 0x464C4143}, {ClassIdMsbFirst("FMTB"), 0x464D5442},
      {ClassIdLsbFirst("FLAC"), 0x43414C46}, {ClassIdLsbFirst("FMTB"), 0x42544D46},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.formed, c.value) << std::hex << c.value;
  EXPECT_EQ(FormatClass, 0x464D5442u);
  // Forming the format class's id with the wrong helper would name a class that does not exist, so
  // the two must not be mixed.
  EXPECT_NE(FormatClass, ClassIdLsbFirst("FMTB"));
}

TEST(ClassIds, LsbFirstIdsSpellTheirNameInMemory) {
  const ClassId id = ClassIdLsbFirst("A52_");
  char text[4];
  std::memcpy(text, &id, 4);
  // Only a little-endian machine stores the lowest byte first. ClassIdText has to give the same
  // name on any machine, so its check stands outside the condition.
  if constexpr (std::endian::native == std::endian::little) {
    EXPECT_EQ(std::string(text, 4), "A52_");
  }
  EXPECT_EQ(corvana::host::ClassIdText(id), "A52_");
}

// The format-reader family reads from the most significant byte, every other
// class, and an id nobody registered, from the least significant one.
TEST(ClassIds, TextReadsInTheOrderTheClassFormsItsId) {
  const NodeDef reader = {0, ClassIdMsbFirst("RDR1"), FormatClass, 10, nullptr, 0};
  // A grandchild of the format class: its text comes out right only if the whole line of ancestors
  // is followed, not just the direct parent.
  const NodeDef readerChild = {0, ClassIdMsbFirst("RDR2"), reader.Class, 10, nullptr, 0};
  const NodeDef codec = {0, ClassIdLsbFirst("COD1"), CodecClass, 10, nullptr, 0};
  const NodeDef codecChild = {0, ClassIdLsbFirst("COD2"), codec.Class, 10, nullptr, 0};
  // Parents come before their children, since a record with an unknown parent is refused.
  for (const NodeDef* def : {&reader, &readerChild, &codec, &codecChild})
    ASSERT_EQ(NodeRegisterClass(def), ResultOk);
  struct Case {
    ClassId id;
    const char* text;
  };
  // "NONE" is not registered and is still read from its lowest byte. The bytes of 0x01020304 are
  // control characters, and each is shown as a question mark.
  const Case cases[] = {
      {FormatClass, "FMTB"}, {reader.Class, "RDR1"},     {readerChild.Class, "RDR2"},
      {CodecClass, "CODC"},  {RawAudioClass, "RAWA"},    {WindowClass, "WIN_"},
      {codec.Class, "COD1"}, {codecChild.Class, "COD2"}, {ClassIdLsbFirst("NONE"), "NONE"},
      {0x01020304, "????"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(corvana::host::ClassIdText(c.id), c.text) << std::hex << c.id;
  // Children go before their parents, so no registered class is left without its parent in
  // between.
  for (const NodeDef* def : {&readerChild, &reader, &codecChild, &codec})
    EXPECT_EQ(NodeUnRegisterClass(def->Class), ResultOk);
}

TEST(Registry, KnowsTheHostBaseClasses) {
  struct Case {
    ClassId id;
    uint32_t sizeBytes;
  };
  const Case cases[] = {
      {CodecClass, sizeof(CodecNode)},
      {RawAudioClass, sizeof(CodecNode)},
      {FormatClass, sizeof(FormatBase)},
      {WindowClass, sizeof(Node)},
  };
  for (const Case& c : cases) {
    ClassInfo info;
    ASSERT_TRUE(corvana::host::FindClass(c.id, &info)) << std::hex << c.id;
    // A lower bound, not an exact size: the host may keep more in a node than the public struct
    // shows.
    EXPECT_GE(info.sizeBytes, c.sizeBytes);
    // The host's own classes have no registration record, so code that follows `def` must expect
    // null.
    EXPECT_EQ(info.def, nullptr);
  }
  EXPECT_TRUE(corvana::host::IsDerivedFrom(RawAudioClass, CodecClass));
  // A plug-in cannot remove a class that belongs to the host.
  EXPECT_EQ(NodeUnRegisterClass(CodecClass), ResultInvalidData);
}

// Create functions for test classes. A record holds a plain function pointer with no context, so
// the count is static and shared by all tests; a test that reads it must set it to 0 first.
struct Probe {
  static inline int creates = 0;
  static Result Create(Node* node) {
    // The call is counted before the class is checked, so a failing Create counts too. Only a
    // class registered as TST1 gets a node from this function.
    ++creates;
    // Create runs after the host set up the header.
    return node->Class == ClassIdLsbFirst("TST1") ? ResultOk : ResultInvalidData;
  }
  static Result Refuse(Node*) { return ResultOutOfMemory; }
};

TEST(Registry, RefusesBadRecordsAndKeepsTheFirstOfAnId) {
  // This record has to be registered first, since it is what makes `sameId` a duplicate.
  const NodeDef good = {0, ClassIdLsbFirst("TST1"), CodecClass, 10, nullptr, 0};
  const NodeDef sameId = {0, ClassIdLsbFirst("TST1"), WindowClass, 10, nullptr, 0};
  const NodeDef unknownParent = {0, ClassIdLsbFirst("TST2"), ClassIdLsbFirst("NONE"), 10, nullptr,
                                 0};
  // A size of 4 is too small to hold the parent's part of the node. A size of 0 is no error: it
  // takes over the parent's size.
  const NodeDef smallerThanParent = {4, ClassIdLsbFirst("TST3"), CodecClass, 10, nullptr, 0};
  const NodeDef zeroId = {0, 0, CodecClass, 10, nullptr, 0};

  ASSERT_EQ(NodeRegisterClass(&good), ResultOk);
  for (const NodeDef* bad : {&sameId, &unknownParent, &smallerThanParent, &zeroId}) {
    EXPECT_EQ(NodeRegisterClass(bad), ResultInvalidData) << std::hex << bad->Class;
  }
  EXPECT_EQ(NodeRegisterClass(nullptr), ResultInvalidData);
  ClassInfo info;
  ASSERT_TRUE(corvana::host::FindClass(good.Class, &info));
  // The parent is still CodecClass and not the WindowClass of `sameId`, so the refused duplicate
  // did not overwrite the first record.
  EXPECT_EQ(info.parent, CodecClass);
  EXPECT_FALSE(corvana::host::FindClass(unknownParent.Class, nullptr));
  EXPECT_EQ(NodeUnRegisterClass(good.Class), ResultOk);
  // The id is free after the first call, so a second unregistration is an error and not silently
  // accepted.
  EXPECT_EQ(NodeUnRegisterClass(good.Class), ResultInvalidData);
}

TEST(Registry, ListsDerivedClassesByPriority) {
  // This class derives from CodecClass only through RawAudioClass, so it is found only if indirect
  // descendants are listed. It is also registered first, so plain registration order would give
  // the wrong result.
  const NodeDef low = {0, ClassIdLsbFirst("LOW_"), RawAudioClass, 995, nullptr, 0};
  const NodeDef high = {0, ClassIdLsbFirst("HIGH"), CodecClass, 1000, nullptr, 0};
  ASSERT_EQ(NodeRegisterClass(&low), ResultOk);
  ASSERT_EQ(NodeRegisterClass(&high), ResultOk);
  std::vector<ClassId> order;
  for (const ClassInfo& info : corvana::host::ClassesDerivedFrom(CodecClass)) {
    // The list can hold other classes too, such as RawAudioClass itself, so only the two of this
    // test are compared.
    if (info.id == low.Class || info.id == high.Class)
      order.push_back(info.id);
  }
  EXPECT_EQ(order, (std::vector<ClassId>{high.Class, low.Class}));
  EXPECT_EQ(NodeUnRegisterClass(high.Class), ResultOk);
  EXPECT_EQ(NodeUnRegisterClass(low.Class), ResultOk);
}

TEST(Nodes, AreZeroedSetUpThenCreatedOnce) {
  // `base` must be the first member, because the host's Node pointer is read as the start of the
  // whole struct. The 100 bytes behind it lie outside what the host knows about and show whether
  // the full registered size was cleared.
  struct OwnCodec {
    CodecNode base;
    uint8_t own[100];
  };
  const NodeDef def = {
      sizeof(OwnCodec), ClassIdLsbFirst("TST1"), CodecClass, 1000, Probe::Create, 0};
  ASSERT_EQ(NodeRegisterClass(&def), ResultOk);
  Probe::creates = 0;
  std::string error;
  Node* node = corvana::host::CreateNode(def.Class, &error);
  ASSERT_NE(node, nullptr) << error;
  EXPECT_EQ(Probe::creates, 1);
  const auto* codec = reinterpret_cast<OwnCodec*>(node);
  for (uint8_t byte : codec->own)
    ASSERT_EQ(byte, 0);
  // Probe::Create never writes this field, so the value comes from the host's own set-up of a
  // codec node.
  EXPECT_EQ(codec->base.OutputPacket.Time, TickNone);
  corvana::host::DestroyNode(node);
  EXPECT_EQ(NodeUnRegisterClass(def.Class), ResultOk);
}

TEST(Nodes, FailedCreateOrUnknownClassGivesNoNode) {
  const NodeDef refusing = {0, ClassIdLsbFirst("TST4"), WindowClass, 1000, Probe::Refuse, 0};
  ASSERT_EQ(NodeRegisterClass(&refusing), ResultOk);
  std::string error;
  EXPECT_EQ(corvana::host::CreateNode(refusing.Class, &error), nullptr);
  // The message carries the number Create returned: ResultOutOfMemory is -2.
  EXPECT_NE(error.find("result -2"), std::string::npos) << error;
  EXPECT_EQ(corvana::host::CreateNode(ClassIdLsbFirst("NONE"), &error), nullptr);
  EXPECT_NE(error.find("no class NONE"), std::string::npos) << error;
  // The failed creation leaves the class registered and free to be removed.
  EXPECT_EQ(NodeUnRegisterClass(refusing.Class), ResultOk);
}

// No plug-in is involved: the host's format class can be created directly, and the error argument
// may be left out.
TEST(Nodes, FormatReadersStartWithTheirInputAttachedToThemselves) {
  Node* node = corvana::host::CreateNode(FormatClass);
  ASSERT_NE(node, nullptr);
  const auto* format = reinterpret_cast<FormatBase*>(node);
  // The node holds a pointer to itself, so copying its bytes elsewhere would leave the copy's
  // reader attached to the old node.
  EXPECT_EQ(format->Reader.Owner, format);
  // The size starts below zero and not at the 0 of cleared memory, so it differs from the size of
  // an empty file.
  EXPECT_LT(format->FileSize, 0);
  corvana::host::DestroyNode(node);
}

}  // namespace
