// The host's side of format readers: input with read-ahead, streams, packet
// sending and the session's loop, driven through a minimal reader class.
#include <corvana/format_host.h>
#include <corvana/host.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace corvana::host {
namespace {

// The fixture registers this id and NewSession looks it up, so both have to use the same constant.
constexpr ClassId kTestReaderClass = ClassIdMsbFirst("TSTF");

// A reader that publishes one stream and always wants more input.
Result OpenTestReader(FormatBase* node) {
  // Format_AddStream returns null when the session's stream limit is reached or the size is below
  // sizeof(Stream). This reader adds no fields of its own, so the bare size is enough.
  Stream* stream = Format_AddStream(node, sizeof(Stream));
  if (stream == nullptr)
    return ResultOutOfMemory;
  // Selected has to be set before Format_PrepairStream: a stream prepared while unselected is not
  // taken as the played one, and PlayedStream() would stay null.
  stream->Selected = 1;
  Format_PrepairStream(node, stream);
  return ResultOk;
}
// Consumes nothing and always asks for more, so Play can end only when the session itself gives
// up.
Result WantMore(FormatBase*, Stream*) {
  return ResultNeedMoreData;
}
// Fills in the two callbacks: Open runs from session->Open(), ReadPacket while Play loops.
Result CreateTestReader(Node* node) {
  auto* format = reinterpret_cast<FormatBase*>(node);
  format->Open = OpenTestReader;
  format->ReadPacket = WantMore;
  return ResultOk;
}
constexpr NodeDef kTestReaderDef = {0, kTestReaderClass, FormatClass, 1000, CreateTestReader, 0};

// Test data in which misplaced blocks show. The factor 131 is odd, so 256 consecutive products
// give all 256 byte values, and i / 251 shifts the sequence so that it does not simply repeat
// every 256 bytes. Byte 1 is 131, byte 2 is 262 cut to 6, and byte 256 is 1 where byte 0 is 0.
std::vector<uint8_t> Pattern(size_t sizeBytes) {
  std::vector<uint8_t> bytes(sizeBytes);
  for (size_t i = 0; i < sizeBytes; ++i)
    bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return bytes;
}

class FormatHost : public testing::Test {
 protected:
  // Registration is per test. Sessions are locals of the test bodies, so they are gone before
  // TearDown unregisters the class they were created from.
  void SetUp() override { ASSERT_EQ(NodeRegisterClass(&kTestReaderDef), ResultOk); }
  void TearDown() override { EXPECT_EQ(NodeUnRegisterClass(kTestReaderClass), ResultOk); }

  // EXPECT_NE instead of ASSERT_NE, since gtest's fatal assertions work only in functions
  // returning void. The error text is printed when creation fails.
  static std::unique_ptr<FormatSession> NewSession() {
    std::string error;
    auto session = FormatSession::Create(kTestReaderClass, &error);
    EXPECT_NE(session, nullptr) << error;
    return session;
  }

  // A file holding `bytes`, removed with the fixture.
  std::string WriteFile(const std::vector<uint8_t>& bytes) {
    // The process id keeps test processes running side by side apart. Within one process there is
    // a single path, so a second call replaces the first file.
    path_ = std::filesystem::temp_directory_path() /
            ("corvana-input-" + std::to_string(getpid()) + ".bin");
    // The stream is a temporary, so the bytes are flushed and the file is closed at the end of
    // this statement, before a session opens it by path.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path_.string();
  }
  ~FormatHost() override {
    if (!path_.empty())
      std::filesystem::remove(path_);
  }

  std::filesystem::path path_;
};

enum class Input { File, OpenFile, Memory, MemoryOfUnknownSize };

// Attaches the same bytes in four ways and joins the pieces returned by reads of changing size;
// the result must equal the data, with nothing lost or repeated where the ring wraps or a step
// ends.
TEST_F(FormatHost, InputReadsEveryByteOnceInAnyChunkSize) {
  const std::vector<uint8_t> data = Pattern(1'500'000);
  const InputOptions small{.readAheadBytes = 0, .stepBytes = 10'000};  // the ring at its minimum
  for (Input input : {Input::File, Input::OpenFile, Input::Memory, Input::MemoryOfUnknownSize}) {
    SCOPED_TRACE(static_cast<int>(input));
    auto session = NewSession();
    std::string error;
    int descriptor = -1;
    if (input == Input::File) {
      ASSERT_TRUE(session->AttachFile(WriteFile(data), &error, small)) << error;
    } else if (input == Input::OpenFile) {
      // The descriptor belongs to the test, not to the session, which is checked at the end of the
      // turn.
      descriptor = open(WriteFile(data).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(descriptor, 0);
      // Reads go by position, wherever the descriptor's own offset stands.
      ASSERT_EQ(lseek(descriptor, 1000, SEEK_SET), 1000);
      ASSERT_TRUE(session->AttachOpenFile(descriptor, &error, small)) << error;
    } else {
      session->AttachMemory(data, input == Input::Memory, small);
    }
    const bool sizeKnown = input != Input::MemoryOfUnknownSize;
    InputReader& reader = session->Reader()->Reader;
    // A FileSize of -1 stands for an unknown size.
    EXPECT_EQ(session->Reader()->FileSize, sizeKnown ? 1'500'000 : -1);
    EXPECT_EQ(reader.Owner, session->Reader());

    // The sizes lie below and above the 10,000-byte step and the larger ones are meant to strain
    // the small ring. ReadInput may return less than asked, so the loop counts what it got.
    const int32_t chunks[] = {1, 7, 4099, 65536, 300'000, 123'457};
    std::vector<uint8_t> read;
    // The 16 spare bytes make chunk[got] a valid element even after a full read of 300,000.
    std::vector<uint8_t> chunk(300'000 + 16, 0xEE);
    for (size_t turn = 0; read.size() < data.size(); ++turn) {
      const int32_t asked = chunks[turn % std::size(chunks)];
      // Six sizes and every third turn: reading ahead comes before the requests for 1 and 65,536
      // bytes, while the other four meet whatever the ring has left.
      if (turn % 3 == 0)
        session->ReadAhead(50'000);
      // Refilled each turn, or bytes of an earlier, longer read could hide or fake a write past
      // the end.
      std::fill(chunk.begin(), chunk.end(), 0xEE);
      const int32_t got = reader.ReadInput(&reader, chunk.data(), asked);
      // Also keeps the loop from running forever: each turn must make progress.
      ASSERT_GT(got, 0);
      ASSERT_LE(got, asked);
      EXPECT_EQ(chunk[static_cast<size_t>(got)], 0xEE) << "wrote past what it reported";
      read.insert(read.end(), chunk.begin(), chunk.begin() + got);
      // FilePos counts bytes handed to the reader, not those read ahead.
      ASSERT_EQ(reader.FilePos, static_cast<int32_t>(read.size()));
      ASSERT_GE(reader.Buffered, 0);
      ASSERT_LE(reader.Buffered, kMinReadAheadBytes);
    }
    EXPECT_TRUE(read == data);
    // At the end a read returns 0 and leaves Eof set. Counts of zero and below also return 0 and
    // not an error.
    EXPECT_EQ(reader.ReadInput(&reader, chunk.data(), 10), 0);
    EXPECT_EQ(reader.Eof, 1);
    EXPECT_EQ(reader.ReadInput(&reader, chunk.data(), 0), 0);
    EXPECT_EQ(reader.ReadInput(&reader, chunk.data(), -5), 0);
    if (descriptor >= 0) {
      // The session goes first, so that fcntl can show the descriptor is still open; F_GETFD on a
      // closed one returns -1.
      session.reset();
      EXPECT_GE(fcntl(descriptor, F_GETFD), 0) << "the session closed the caller's descriptor";
      close(descriptor);
    }
  }
}

// Follows a ring of 300,000 bytes over an input of 600,000: fill it, take some, fill again, and
// reach the end with bytes still waiting.
TEST_F(FormatHost, ReadAheadFillsTheRingAndMarksTheEnd) {
  const std::vector<uint8_t> data = Pattern(600'000);
  for (bool sizeKnown : {true, false}) {
    SCOPED_TRACE(sizeKnown ? "size known" : "size unknown");
    auto session = NewSession();
    session->AttachMemory(data, sizeKnown, {.readAheadBytes = 300'000, .stepBytes = 64 * 1024});
    InputReader& reader = session->Reader()->Reader;
    // The amount asked for is met exactly, although 100,000 is no multiple of the 65,536-byte
    // step.
    EXPECT_EQ(session->ReadAhead(100'000), 100'000);
    EXPECT_EQ(reader.Buffered, 100'000);
    EXPECT_EQ(reader.ReadAhead(&reader), 64 * 1024);  // one step
    // 134,464 bytes of room are left: 300,000 less the 100,000 and the one step already held.
    EXPECT_EQ(session->ReadAhead(INT32_MAX), 300'000 - 100'000 - 64 * 1024);
    EXPECT_EQ(session->ReadAhead(INT32_MAX), 0);  // full
    EXPECT_EQ(reader.Eof, 0);

    std::vector<uint8_t> sink(300'000);
    ASSERT_EQ(reader.ReadInput(&reader, sink.data(), 250'000), 250'000);
    EXPECT_EQ(reader.Buffered, 50'000);
    EXPECT_EQ(session->ReadAhead(INT32_MAX), 250'000);  // room again behind the position
    // The position is now 550,000 and the ring is empty, so exactly 50,000 bytes of input remain
    // to be read ahead.
    ASSERT_EQ(reader.ReadInput(&reader, sink.data(), 300'000), 300'000);
    EXPECT_EQ(session->ReadAhead(50'000), 50'000);  // the rest of the input
    // The end shows at once when the size is known, else once a read finds it.
    EXPECT_EQ(reader.Eof, sizeKnown ? 1 : 0);
    // With an unknown size this is the call that comes back empty and so finds the end. Eof speaks
    // of the input, not of the reader: 50,000 bytes are still buffered when it is set.
    EXPECT_EQ(session->ReadAhead(INT32_MAX), 0);
    EXPECT_EQ(reader.Eof, 1);
    EXPECT_EQ(reader.Buffered, 50'000);
    EXPECT_EQ(reader.FilePos, 550'000);
  }
}

// What was read ahead of a file counts bytes the file held; one cut shorter
// while open ends where it was cut, with no bytes made up past it.
TEST_F(FormatHost, AFileCutWhileOpenEndsWhereItWasCut) {
  const std::vector<uint8_t> data = Pattern(600'000);
  auto session = NewSession();
  std::string error;
  ASSERT_TRUE(session->AttachFile(WriteFile(data), &error)) << error;
  InputReader& reader = session->Reader()->Reader;
  // Fills the ring while the file still has its full length, so Buffered is counted against a size
  // that the next step takes away.
  session->ReadAhead(INT32_MAX);
  ASSERT_EQ(reader.Buffered, InputOptions{}.readAheadBytes);
  std::filesystem::resize_file(path_, 100'000);

  std::vector<uint8_t> bytes(300'000);
  // One call asks for 300,000 and gets the 100,000 that still exist. Buffered falls to 0 instead
  // of keeping a remainder counted before the cut.
  ASSERT_EQ(reader.ReadInput(&reader, bytes.data(), 300'000), 100'000);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 100'000, data.begin()));
  EXPECT_EQ(reader.FilePos, 100'000);
  EXPECT_EQ(reader.Buffered, 0);
  EXPECT_EQ(reader.Eof, 1);
  EXPECT_EQ(reader.ReadInput(&reader, bytes.data(), 10), 0);
}

TEST_F(FormatHost, SeekInputMovesWithinAndBeyondTheReadAhead) {
  struct Case {
    const char* name;
    int32_t offset;
    int32_t origin;
    bool sizeKnown;
    int32_t position;  // expected afterwards, -1: refused and unchanged
  };
  // Origins 0, 1 and 2 count from the start, the current position and the end. Every case starts
  // at 100,000, so -5000 from there is 95,000, and -100,001 would be -1 and is refused. The end
  // itself is a valid target, one byte further is not, unless the size is unknown: then there is
  // no end to check against or to count from.
  const Case cases[] = {
      {"back inside the ring", 10, 0, true, 10},
      {"forward beyond the ring", 700'000, 0, true, 700'000},
      {"relative", -5000, 1, true, 95'000},
      {"from the end", -100, 2, true, 999'900},
      {"to the end", 0, 2, true, 1'000'000},
      {"past the end", 1'000'001, 0, true, -1},
      {"before the start", -1, 0, true, -1},
      {"relative before the start", -100'001, 1, true, -1},
      {"unknown origin", 0, 7, true, -1},
      {"from an unknown end", -100, 2, false, -1},
      {"past an unknown end", 2'000'000, 0, false, 2'000'000},
  };
  const std::vector<uint8_t> data = Pattern(1'000'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session per case, so that no case inherits the position or ring of the one before.
    auto session = NewSession();
    session->AttachMemory(data, c.sizeKnown);
    InputReader& reader = session->Reader()->Reader;
    std::vector<uint8_t> bytes(100'000);
    ASSERT_EQ(reader.ReadInput(&reader, bytes.data(), 100'000), 100'000);

    EXPECT_EQ(reader.SeekInput(&reader, c.offset, c.origin), c.position);
    // After a refused seek, reading has to go on at 100,000 as if nothing had been asked.
    const int32_t at = c.position < 0 ? 100'000 : c.position;
    EXPECT_EQ(reader.FilePos, at);
    const int32_t got = reader.ReadInput(&reader, bytes.data(), 16);
    // 999,900 leaves 100 bytes, so 16 are expected; 1,000,000 leaves none; 2,000,000 would give a
    // negative count, which the clamp turns into 0.
    const auto expectedBytes = static_cast<int32_t>(std::clamp<int64_t>(1'000'000 - at, 0, 16));
    ASSERT_EQ(got, expectedBytes);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + got, data.begin() + at));
  }
}

// A stream's bytes are read once: a seek can reach what its ring still
// holds, up to exactly what it has read, and nothing else.
TEST_F(FormatHost, AStreamSeeksOnlyWithinWhatItsRingStillHolds) {
  const std::vector<uint8_t> data = Pattern(1'500'000);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A thread of its own, because a pipe holds far less than 1,500,000 bytes: a write from the
  // test's thread would block with nobody reading. Closing the write end is what lets the reader
  // see the end.
  std::thread writer([&] {
    for (size_t done = 0; done < data.size();) {
      const ssize_t put = ::write(ends[1], data.data() + done, data.size() - done);
      if (put <= 0)
        break;
      done += static_cast<size_t>(put);
    }
    ::close(ends[1]);
  });
  auto session = NewSession();
  session->AttachStream(ends[0], {});
  ASSERT_EQ(session->Open(), ResultOk);
  InputReader& input = session->Reader()->Reader;
  // Far past the ring's size, so that it has wrapped.
  constexpr int32_t kReadBytes = 1'200'000;
  std::vector<uint8_t> bytes(kReadBytes);
  for (int32_t done = 0; done < kReadBytes;) {
    // Asks only for what is missing, so the position stops at exactly 1,200,000 however the pipe
    // splits the data. The bytes land on top of each other, as only the position matters here.
    const int32_t got = input.ReadInput(&input, bytes.data(), kReadBytes - done);
    ASSERT_GT(got, 0);
    done += got;
  }
  // Targets past the start count from what has been read so far, which a
  // read may move on.
  constexpr int32_t kFromWindowEnd = -1;
  const struct {
    const char* name;
    int32_t target;
    int32_t pastWindowEnd;  // with target kFromWindowEnd
    bool refused;
  } cases[] = {
      {"back to the start, long overwritten", 0, 0, true},
      {"back just within the ring", kReadBytes - 100'000, 0, false},
      {"to exactly what was read", kFromWindowEnd, 0, false},
      {"ahead of what was read", kFromWindowEnd, 1, true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // The window ends at FilePos + Buffered, worked out afresh for each case. With a position of
    // 1,200,000 and 5,000 bytes buffered, 1,205,000 is accepted and 1,205,001 refused. The marker
    // -1 cannot clash with a real target, as those are not negative.
    const int32_t target = each.target == kFromWindowEnd
                               ? input.FilePos + input.Buffered + each.pastWindowEnd
                               : each.target;
    const int32_t before = input.FilePos;
    EXPECT_EQ(input.SeekInput(&input, target, 0), each.refused ? -1 : target);
    const int32_t at = each.refused ? before : target;
    EXPECT_EQ(input.FilePos, at);
    // What is read next is what the stream held there.
    std::vector<uint8_t> next(16);
    const int32_t got = input.ReadInput(&input, next.data(), 16);
    ASSERT_EQ(got, 16);
    EXPECT_TRUE(std::equal(next.begin(), next.end(), data.begin() + at));
    // Undoes the 16-byte read, so the next case starts from the position this one ended at.
    ASSERT_EQ(input.SeekInput(&input, at, 0), at);
  }
  // Read to the end, so that the writer is done.
  std::vector<uint8_t> rest(1 << 20);
  while (input.ReadInput(&input, rest.data(), static_cast<int32_t>(rest.size())) > 0) {
  }
  // Joining before the pipe is drained could wait forever on a writer blocked in write.
  writer.join();
  ::close(ends[0]);
}

TEST_F(FormatHost, AttachingAFileThatCannotBeReadSaysWhy) {
  auto session = NewSession();
  std::string error;
  EXPECT_FALSE(session->AttachFile("/no/such/file.flac", &error));
  EXPECT_NE(error.find("/no/such/file.flac"), std::string::npos) << error;
  // A folder can be opened read-only on Linux, so the type of the file has to be checked, not just
  // whether open succeeds.
  EXPECT_FALSE(session->AttachFile(std::filesystem::temp_directory_path().string(), &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The text left by the folder case would satisfy the same search, so it is cleared first.
  error.clear();
  EXPECT_FALSE(session->AttachOpenFile(ends[0], &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  close(ends[0]);
  close(ends[1]);
  // None of the attempts attached anything: Open reports invalid data and the size stays unknown.
  EXPECT_EQ(session->Open(), ResultInvalidData);
  EXPECT_EQ(session->Reader()->FileSize, -1);
}

// Scripts the receiver's answer for each send and checks Pending and both packet counts against
// it.
TEST_F(FormatHost, SendClearsPendingOnlyWhenTheReceiverTookThePacket) {
  struct Case {
    Result answer;
    int32_t pendingAfter;
  };
  // ResultOk and ResultNeedMoreData both mean that the packet was taken. After the other answers
  // Pending stays 1, so the same packet can be sent again.
  const Case cases[] = {
      {ResultOk, 0},           {ResultNeedMoreData, 0}, {ResultNotTaken, 1},
      {ResultReceiverFull, 1}, {ResultInvalidData, 1},
  };
  auto session = NewSession();
  const std::vector<uint8_t> data = Pattern(1000);
  session->AttachMemory(data, true);
  PacketCollector collector;
  // Connected before Open, when the stream does not exist yet; the stream still ends up with this
  // receiver.
  session->Connect(collector.Receiver());
  ASSERT_EQ(session->Open(), ResultOk);
  FormatBase* node = session->Reader();
  Stream* stream = session->PlayedStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Receiver, collector.Receiver());
  const int16_t samples[] = {1, -2, 3, -4};
  // The packet holds a pointer, so samples has to outlive every send below. PlaneSize is in bytes:
  // four 16-bit samples make 8.
  stream->Packet.Planes[0] = samples;
  stream->Packet.PlaneSize = sizeof samples;

  int64_t taken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    collector.Script({c.answer});
    stream->Pending = 1;
    // The time moves on only after a taken packet, so the five sends carry 0, 1, 2, 2, 2.
    stream->Packet.Time = static_cast<Tick>(taken);
    EXPECT_EQ(Format_Send(node, stream), c.answer);
    EXPECT_EQ(stream->Pending, c.pendingAfter);
    if (c.pendingAfter == 0)
      ++taken;
    EXPECT_EQ(session->PacketsTaken(), taken);
    EXPECT_EQ(static_cast<int64_t>(collector.Packets().size()), taken);
  }
  ASSERT_FALSE(collector.Packets().empty());
  EXPECT_EQ(collector.Packets()[0].bytes.size(), sizeof samples);

  // A packet still waiting at a seek belongs to the old position, so it is dropped.
  stream->Pending = 1;
  Format_AfterSeek(node);
  EXPECT_EQ(stream->Pending, 0);

  session->Connect(nullptr);  // no receiver: packets are dropped as taken
  stream->Pending = 1;
  EXPECT_EQ(Format_Send(node, stream), ResultOk);
  EXPECT_EQ(stream->Pending, 0);
  // A packet dropped for lack of a receiver is counted as taken too.
  EXPECT_EQ(session->PacketsTaken(), taken + 1);
}

TEST_F(FormatHost, StreamsAreRefusedBeyondTheLimitOrWhenTooSmall) {
  auto session = NewSession();
  FormatBase* node = session->Reader();
  session->SetStreamLimit(2);
  // One byte short of a Stream is refused and uses up no number: the next stream is still number
  // 0.
  EXPECT_EQ(Format_AddStream(node, sizeof(Stream) - 1), nullptr);
  Stream* first = Format_AddStream(node, sizeof(Stream) + 64);
  Stream* second = Format_AddStream(node, sizeof(Stream));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Format_AddStream(node, sizeof(Stream)), nullptr);
  EXPECT_EQ(node->StreamCount, 2);
  EXPECT_EQ(first->Number, 0);
  EXPECT_EQ(second->Number, 1);
  EXPECT_EQ(first->Packet.Time, TickNone);

  Format_PrepairStream(node, first);  // not selected: not played
  EXPECT_EQ(session->PlayedStream(), nullptr);
  second->Selected = 1;
  Format_PrepairStream(node, second);
  EXPECT_EQ(session->PlayedStream(), second);
}

TEST_F(FormatHost, CheckEofFollowsTheInputsEnd) {
  auto session = NewSession();
  const std::vector<uint8_t> data = Pattern(1000);
  session->AttachMemory(data, true);
  ASSERT_EQ(session->Open(), ResultOk);
  FormatBase* node = session->Reader();
  // Nothing has been read yet, so the end is not known to be near.
  EXPECT_EQ(Format_CheckEof(node, session->PlayedStream()), ResultNeedMoreData);
  // Takes in all 1000 bytes, and since the size is known the end is marked at once. The answer
  // changes although the reader has consumed nothing.
  session->ReadAhead(INT32_MAX);
  EXPECT_EQ(Format_CheckEof(node, session->PlayedStream()), ResultEndOfStream);
}

TEST_F(FormatHost, PlayStopsWhenTheReaderWantsMoreThanTheInputHolds) {
  const std::vector<uint8_t> data = Pattern(1'000'000);
  for (bool sizeKnown : {true, false}) {
    auto session = NewSession();
    session->AttachMemory(data, sizeKnown);
    ASSERT_EQ(session->Open(), ResultOk);
    // The reader's own answer comes back from Play once reading ahead cannot help any more.
    EXPECT_EQ(session->Play(), ResultNeedMoreData);
    // It read as far as the ring allows, then gave up.
    EXPECT_EQ(session->Reader()->Reader.Buffered, InputOptions{}.readAheadBytes);
  }
}

// A stream longer than 32-bit positions reach is read whole: every byte in
// order, positions published as their low 31 bits, no end before its end.
TEST_F(FormatHost, AStreamIsReadWholePastWhatA32BitPositionHolds) {
  // 2,150,629,393 bytes, which passes the 31-bit wrap by a little over 3 MiB and ends one byte
  // into a word.
  constexpr int64_t kStreamBytes = (int64_t{1} << 31) + 3 * 1024 * 1024 + 17;
  constexpr size_t kPieceBytes = 1 << 20;
  // Each 4-byte word holds its own index: a byte out of place shows.
  const auto wordAt = [](int64_t offset) { return static_cast<uint32_t>(offset / 4); };
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Words 0 and 1 as little-endian bytes. They are handed over as the already read start of the
  // stream, so the writer begins at offset 8 and the reader must see both parts joined.
  const std::vector<uint8_t> head = {0, 0, 0, 0, 1, 0, 0, 0};
  std::thread writer([&] {
    std::vector<uint32_t> words(kPieceBytes / 4);
    for (int64_t offset = static_cast<int64_t>(head.size()); offset < kStreamBytes;) {
      // After the head come 2051 full pieces and a last one of 9 bytes. Offsets stay multiples of
      // 4, so wordAt(offset) is exactly the first word of each piece.
      const auto piece = static_cast<size_t>(std::min<int64_t>(kPieceBytes, kStreamBytes - offset));
      for (size_t i = 0; i < words.size(); ++i)
        words[i] = wordAt(offset) + static_cast<uint32_t>(i);
      const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
      // A write to a pipe may take only part of the piece, so the rest is offered again.
      for (size_t done = 0; done < piece;) {
        const ssize_t put = ::write(ends[1], bytes + done, piece - done);
        if (put <= 0)
          break;
        done += static_cast<size_t>(put);
      }
      offset += static_cast<int64_t>(piece);
    }
    ::close(ends[1]);
  });
  auto session = NewSession();
  session->AttachStream(ends[0], head);
  ASSERT_EQ(session->Open(), ResultOk);
  InputReader& input = session->Reader()->Reader;
  EXPECT_EQ(session->Reader()->FileSize, -1);
  std::vector<uint8_t> piece(kPieceBytes);
  int64_t offset = 0;
  bool inOrder = true;
  for (;;) {
    const int32_t got = input.ReadInput(&input, piece.data(), static_cast<int32_t>(piece.size()));
    ASSERT_GE(got, 0);
    if (got == 0)
      break;
    // The first whole word of the piece, checked as a sample.
    const int64_t word = (offset + 3) / 4 * 4;
    // The word's offset is rounded up: a piece at offset 10 is checked at 12, and only if it holds
    // at least 6 bytes. memcpy, because the word may lie unaligned in the buffer.
    if (word + 4 <= offset + got) {
      uint32_t value;
      std::memcpy(&value, piece.data() + (word - offset), 4);
      // Collected in a flag, so that one misplaced byte gives one failure and not one for each
      // later piece.
      inOrder = inOrder && value == wordAt(word);
    }
    offset += got;
    // At 2^31 the published position returns to 0 instead of turning negative, and at the end it
    // is 3,145,745.
    ASSERT_EQ(input.FilePos, static_cast<int32_t>(offset % (int64_t{1} << 31)));
  }
  writer.join();
  ::close(ends[0]);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(offset, kStreamBytes);
  EXPECT_NE(input.Eof, 0);
}

}  // namespace
}  // namespace corvana::host
