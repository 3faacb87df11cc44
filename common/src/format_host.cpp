// The host's side of format readers: the format base record and its input,
// streams and packet sending, and the C++ session that drives a reader.
#include <corvana/format_host.h>
#include <corvana/host.h>

#include "host_internal.h"
#include "read_ahead_input.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace corvana::host {
namespace {

using internal::ReadAheadInput;

// Ties a format reader's callback record to the host's input, streams and packet receivers. The
// host state hangs off Reader.Source, where both the reader's callbacks and the C++ session find
// it. Bytes come from the attached source through ReadAheadInput; packets leave through
// Format_Send to the stream's receiver. An input must be attached before Open, and Request needs
// the active stream that Format_PrepairStream picks. The two collectors at the end record the
// packets and comments they are given.
constexpr int32_t kDefaultStreamLimit = 16;
// Play gives up after this many answers in a row that moved nothing.
constexpr int kMaxIdleRequests = 8;

// What the host keeps for one format node, behind InputReader.Source.
struct FormatHostState {
  std::unique_ptr<ReadAheadInput> input;  // null until an input is attached
  int32_t streamLimit = kDefaultStreamLimit;
  PacketReceiver* receiver = nullptr;  // given to every new stream
  int64_t packetsTaken = 0;
};

FormatHostState* StateOf(const InputReader* reader) {
  return static_cast<FormatHostState*>(reader->Source);
}
FormatHostState* StateOf(const FormatBase* node) {
  return StateOf(&node->Reader);
}

int32_t SeekInputThunk(InputReader* reader, int32_t position, int32_t origin) {
  FormatHostState* state = StateOf(reader);
  return state != nullptr && state->input ? state->input->Seek(position, origin) : -1;
}

int32_t ReadInputThunk(InputReader* reader, void* destination, int32_t count) {
  FormatHostState* state = StateOf(reader);
  // Checked before the destination, so a missing input gives -1 while a null destination gives 0
  // and moves nothing.
  if (state == nullptr || !state->input)
    return -1;
  return destination != nullptr ? state->input->Read(destination, count) : 0;
}

int32_t ReadAheadThunk(InputReader* reader) {
  FormatHostState* state = StateOf(reader);
  // A failing source also comes back as 0, because ReadAheadInput::ReadAhead raises negative
  // results to 0.
  return state != nullptr && state->input ? state->input->ReadAhead(state->input->StepBytes()) : 0;
}

std::span<Stream* const> StreamsOf(const FormatBase* node) {
  if (node->Streams == nullptr)
    return {};
  return {node->Streams, static_cast<size_t>(node->StreamCount)};
}

void AttachSource(FormatBase* node, std::unique_ptr<internal::InputSource> source,
                  const InputOptions& options) {
  FormatHostState* state = StateOf(node);
  if (state == nullptr)
    return;
  const int64_t size = source->SizeBytes();
  // -1 stands for an unknown size. Memory above INT32_MAX also ends up as -1, while files that
  // large are refused in AttachFileSource.
  node->FileSize = size >= 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : -1;
  // The constructor publishes position 0 and an empty window into node->Reader, so a second attach
  // also resets what the reader sees. The step is at least 1 because a step of 0 would let a ring
  // read add nothing and stop as if the input had ended.
  state->input = std::make_unique<ReadAheadInput>(
      std::move(source), std::max(options.readAheadBytes, kMinReadAheadBytes),
      std::max(options.stepBytes, 1), &node->Reader);
}

bool AttachFileSource(FormatBase* node, std::unique_ptr<internal::InputSource> source,
                      const std::string& name, std::string* error, const InputOptions& options) {
  // A source that reports -1 passes this test and is attached with an unknown size.
  if (source->SizeBytes() > INT32_MAX) {
    if (error != nullptr)
      *error = name + ": larger than a 32-bit position can address";
    return false;
  }
  AttachSource(node, std::move(source), options);
  return true;
}

}  // namespace

namespace internal {

void SetUpFormatNode(Node* node) {
  auto* format = reinterpret_cast<FormatBase*>(node);
  format->Reader.Owner = format;
  format->Reader.SeekInput = SeekInputThunk;
  format->Reader.ReadInput = ReadInputThunk;
  format->Reader.ReadAhead = ReadAheadThunk;
  // Without its state the node still works, with no input and no receiver.
  format->Reader.Source = new (std::nothrow) FormatHostState;
  format->FileSize = -1;
}

void TearDownFormatNode(Node* node) {
  auto* format = reinterpret_cast<FormatBase*>(node);
  // Release runs first, while the streams, the input and the host state still exist for it to use.
  if (format->Release != nullptr)
    format->Release(format);
  for (Stream* stream : StreamsOf(format))
    std::free(stream);
  std::free(format->Streams);
  format->Streams = nullptr;
  format->StreamCount = 0;
  format->ActiveStream = nullptr;
  // This destroys the input too. With Source null afterwards, the callbacks answer as they do
  // without an input.
  delete StateOf(format);
  format->Reader.Source = nullptr;
}

}  // namespace internal

std::unique_ptr<FormatSession> FormatSession::Create(ClassId readerClass, std::string* error) {
  // The cast to FormatBase below holds only for classes derived from FormatClass, so this test has
  // to come first.
  if (!IsDerivedFrom(readerClass, FormatClass)) {
    if (error != nullptr)
      *error = "class " + ClassIdText(readerClass) + " is no format reader";
    return nullptr;
  }
  Node* node = CreateNode(readerClass, error);
  if (node == nullptr)
    return nullptr;
  return std::unique_ptr<FormatSession>(new FormatSession(reinterpret_cast<FormatBase*>(node)));
}

FormatSession::FormatSession(FormatBase* node) : node_(node) {}

FormatSession::~FormatSession() {
  DestroyNode(&node_->Base);
}

bool FormatSession::AttachFile(const std::string& path, std::string* error,
                               const InputOptions& options) {
  auto source = internal::OpenFileSource(path, error);
  return source != nullptr && AttachFileSource(node_, std::move(source), path, error, options);
}

bool FormatSession::AttachOpenFile(int descriptor, std::string* error,
                                   const InputOptions& options) {
  const std::string name = "descriptor " + std::to_string(descriptor);
  auto source = internal::BorrowFileSource(descriptor, name, error);
  return source != nullptr && AttachFileSource(node_, std::move(source), name, error, options);
}

// The bytes are not copied and must stay valid while this input is attached. With sizeKnown false,
// FileSize is -1 and reads go through the ring.
void FormatSession::AttachMemory(std::span<const uint8_t> bytes, bool sizeKnown,
                                 const InputOptions& options) {
  AttachSource(node_, internal::MakeMemorySource(bytes, sizeKnown), options);
}

// The head is copied, so the caller may drop it after the call; the descriptor must stay open
// while the input is read.
void FormatSession::AttachStream(int descriptor, std::span<const uint8_t> head,
                                 const InputOptions& options) {
  AttachSource(node_, internal::MakeStreamSource(descriptor, head), options);
}

void FormatSession::SetCommentTarget(Node* target, int32_t pin) {
  node_->CommentTarget = target;
  node_->CommentTargetPin = pin;
}

// Checked when a stream is added: lowering it removes none, and 0 or less refuses every new one.
void FormatSession::SetStreamLimit(int32_t streams) {
  if (FormatHostState* state = StateOf(node_))
    state->streamLimit = streams;
}

// Covers both existing streams and those added later, so it may be called before or after Open.
// With a null receiver, Format_Send counts packets as taken.
void FormatSession::Connect(PacketReceiver* receiver) {
  if (FormatHostState* state = StateOf(node_))
    state->receiver = receiver;
  for (Stream* stream : StreamsOf(node_))
    stream->Receiver = receiver;
}

Result FormatSession::Open() {
  FormatHostState* state = StateOf(node_);
  if (state == nullptr || !state->input)
    return ResultInvalidData;
  return node_->Open != nullptr ? node_->Open(node_) : ResultOk;
}

Result FormatSession::Request() {
  Stream* stream = node_->ActiveStream;
  if (stream == nullptr || node_->ReadPacket == nullptr)
    return ResultInvalidData;
  const Result result = node_->ReadPacket(node_, stream);
  // One step is read ahead so that the next call finds more bytes; the result itself is passed on
  // unchanged.
  if (result == ResultNeedMoreData)
    ReadAheadThunk(&node_->Reader);
  return result;
}

Result FormatSession::Play() {
  int idleAnswers = 0;
  for (;;) {
    const InputReader& reader = node_->Reader;
    const int64_t filePos = reader.FilePos;
    // The end of the window shows read-ahead that leaves FilePos alone: FilePos 100 with 50
    // buffered gives 150, and a step of 20 makes it 170. The sum is 64-bit because it can exceed
    // INT32_MAX.
    const int64_t readAheadEnd = int64_t{reader.FilePos} + reader.Buffered;
    const int64_t taken = PacketsTaken();
    const Result result = Request();
    switch (result) {
      case ResultOk:
        idleAnswers = 0;
        break;
      case ResultNeedMoreData:
      case ResultNotTaken:
      case ResultReceiverFull: {
        // The reader is held by reference, so these are the values after Request, compared with
        // those saved before it.
        const bool moved = reader.FilePos != filePos ||
                           int64_t{reader.FilePos} + reader.Buffered != readAheadEnd ||
                           PacketsTaken() != taken;
        idleAnswers = moved ? 0 : idleAnswers + 1;
        if (idleAnswers >= kMaxIdleRequests)
          return result;
        break;
      }
      // The end of the stream and errors both leave the loop here.
      default:
        return result;
    }
  }
}

Result FormatSession::Seek(Tick time, int32_t filePos) {
  return node_->Seek != nullptr ? node_->Seek(node_, time, filePos) : ResultSeekFailed;
}

int32_t FormatSession::ReadAhead(int32_t maxBytes) {
  FormatHostState* state = StateOf(node_);
  return state != nullptr && state->input ? state->input->ReadAhead(maxBytes) : 0;
}

int64_t FormatSession::PacketsTaken() const {
  const FormatHostState* state = StateOf(node_);
  return state != nullptr ? state->packetsTaken : 0;
}

// The receiver leads the record, which lets Receive cast back to it and find the collector. The
// record holds this address, so the collector must not move while streams point to it.
PacketCollector::PacketCollector() : record_{{Receive}, this} {}

void PacketCollector::Script(std::initializer_list<Result> answers) {
  script_.insert(script_.end(), answers.begin(), answers.end());
}

void PacketCollector::Clear() {
  script_.clear();
  packets_.clear();
  offers_.clear();
}

Result PacketCollector::Receive(PacketReceiver* receiver, const Stream* stream,
                                const Packet* packet) {
  PacketCollector& self = *reinterpret_cast<Record*>(receiver)->owner;
  // Refused offers are logged too. With the script ResultNotTaken, ResultOk, a packet offered
  // twice gives two offers but one stored packet.
  self.offers_.push_back(packet->Time);
  Result answer = ResultOk;
  if (!self.script_.empty()) {
    answer = self.script_.front();
    self.script_.pop_front();
  }
  // The same two answers count as taken in Format_Send.
  if (answer != ResultOk && answer != ResultNeedMoreData)
    return answer;
  const bool planar = (stream->Format.PcmFlags & PcmPlanar) != 0;
  // Planar stereo appends plane 0 and then plane 1, PlaneSize bytes each; other layouts use plane
  // 0 alone. The clamp keeps the index inside Planes.
  const int32_t planes =
      planar ? std::clamp<int32_t>(stream->Format.ChannelCount, 1, PacketMaxPlanes) : 1;
  Received received{stream->Number, packet->Time, {}};
  for (int32_t plane = 0; plane < planes; ++plane) {
    const auto* bytes = static_cast<const uint8_t*>(packet->Planes[plane]);
    if (bytes != nullptr && packet->PlaneSize > 0) {
      received.bytes.insert(received.bytes.end(), bytes, bytes + packet->PlaneSize);
    }
  }
  self.packets_.push_back(std::move(received));
  return answer;
}

CommentCollector::CommentCollector() : record_{{0, nullptr, nullptr, Set}, this} {}

Result CommentCollector::Set(Node* node, int32_t pin, const void* data, uint32_t sizeBytes) {
  CommentCollector& self = *reinterpret_cast<Record*>(node)->owner;
  std::u16string text;
  if (data != nullptr) {
    const auto* units = static_cast<const tchar_t*>(data);
    const size_t capacity = sizeBytes / sizeof(tchar_t);
    // Stops at the first zero unit or at the capacity, so unterminated text is not read past its
    // size.
    text.assign(units, std::find(units, units + capacity, tchar_t{0}));
  }
  self.entries_.push_back({pin, sizeBytes, std::move(text)});
  return ResultOk;
}

}  // namespace corvana::host

extern "C" {

using corvana::host::FormatHostState;

Stream* Format_AddStream(FormatBase* node, int32_t sizeBytes) {
  const FormatHostState* state = corvana::host::StateOf(node);
  const int32_t limit = state != nullptr ? state->streamLimit : corvana::host::kDefaultStreamLimit;
  // Without the cast, a negative size would be compared as a huge unsigned number and pass.
  if (sizeBytes < static_cast<int32_t>(sizeof(Stream)) || node->StreamCount >= limit) {
    return nullptr;
  }
  auto* streams = static_cast<Stream**>(
      std::realloc(node->Streams, sizeof(Stream*) * static_cast<size_t>(node->StreamCount + 1)));
  if (streams == nullptr)
    return nullptr;
  // Stored before the next allocation, since realloc may have freed the old array. If calloc then
  // fails, the count is unchanged and the array merely has a spare slot.
  node->Streams = streams;
  auto* stream = static_cast<Stream*>(std::calloc(1, static_cast<size_t>(sizeBytes)));
  if (stream == nullptr)
    return nullptr;
  stream->Number = node->StreamCount;
  stream->Packet.Time = TickNone;
  stream->Receiver = state != nullptr ? state->receiver : nullptr;
  node->Streams[node->StreamCount++] = stream;
  return stream;
}

// The first selected stream made ready is the one played.
void Format_PrepairStream(FormatBase* node, Stream* stream) {
  // Later selected streams do not replace the active one.
  if (node->ActiveStream == nullptr && stream->Selected)
    node->ActiveStream = stream;
}

Result Format_Send(FormatBase* node, Stream* stream) {
  if (!stream->Pending)
    return ResultOk;
  PacketReceiver* receiver = stream->Receiver;
  // A refused packet stays pending, so the next call offers it again.
  const Result result =
      receiver != nullptr ? receiver->Receive(receiver, stream, &stream->Packet) : ResultOk;
  if (result == ResultOk || result == ResultNeedMoreData) {
    // Cleared before PacketSent runs, so a callback that marks a new packet pending is not undone.
    stream->Pending = 0;
    if (FormatHostState* state = corvana::host::StateOf(node))
      ++state->packetsTaken;
    if (node->PacketSent != nullptr)
      node->PacketSent(node, stream);
  }
  return result;
}

Result Format_CheckEof(FormatBase* node, Stream*) {
  // Eof is set once the window reaches the end, even if buffered bytes are still unread.
  return node->Reader.Eof ? ResultEndOfStream : ResultNeedMoreData;
}

// A packet still pending from before the seek points into memory the reader
// may have overwritten while seeking, and belongs to the old position.
void Format_AfterSeek(FormatBase* node) {
  for (Stream* stream : corvana::host::StreamsOf(node))
    stream->Pending = 0;
}

}  // extern "C"
