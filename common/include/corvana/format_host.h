// The host's C++ interface to format readers: attach an input to a reader
// node, open it, ask it for packets the way the player does, and seek. Also
// two host nodes a program hands to readers: a packet collector for a stream
// and a collector of tag texts.
#pragma once

#include <corvana/format.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvana::host {

// The read-ahead never holds less than this, so that a reader that waits for
// 128 KiB ahead of its position can always be satisfied.
inline constexpr int32_t kMinReadAheadBytes = 256 * 1024;

struct InputOptions {
  int32_t readAheadBytes = 512 * 1024;  // ring size; raised to kMinReadAheadBytes
  int32_t stepBytes = 64 * 1024;        // bytes one read-ahead adds at most
};

// One format-reader node and its input. The node is released and destroyed
// with the object, so the plug-in file must stay loaded until then.
class FormatSession {
 public:
  // A node of `readerClass`, which must derive from the host's FormatClass.
  // Returns null with a one-line reason in `error`.
  static std::unique_ptr<FormatSession> Create(ClassId readerClass, std::string* error);
  ~FormatSession();
  FormatSession(const FormatSession&) = delete;
  FormatSession& operator=(const FormatSession&) = delete;

  // Inputs, attached once before Open. A file must be a regular file of at
  // most INT32_MAX bytes; FileSize is its size. Memory must outlive the
  // session; with `sizeKnown` false FileSize is -1 and the end shows only
  // when a read reaches it.
  bool AttachFile(const std::string& path, std::string* error, const InputOptions& options = {});
  // The same for a file already open for reading, read by position whatever
  // the descriptor's own offset. The descriptor stays the caller's and must
  // outlive the session.
  bool AttachOpenFile(int descriptor, std::string* error, const InputOptions& options = {});
  void AttachMemory(std::span<const uint8_t> bytes, bool sizeKnown,
                    const InputOptions& options = {});
  // A stream read as it comes (a pipe, say), of any length: `head` first,
  // the bytes already taken from it, then what `descriptor` gives. FileSize
  // is -1. The descriptor stays the caller's and must outlive the session.
  // Positions count on past what 32 bits hold, each published as its low 31
  // bits, so that a stream longer than that is still read whole.
  void AttachStream(int descriptor, std::span<const uint8_t> head,
                    const InputOptions& options = {});

  // Where the reader hands tag texts; `target` must outlive the session.
  void SetCommentTarget(Node* target, int32_t pin);
  // The most streams the host accepts from the reader (default 16); further
  // Format_AddStream calls give null.
  void SetStreamLimit(int32_t streams);
  // Every stream's packets go to `receiver` (null: dropped as taken), for the
  // streams there are and those still to come. `receiver` must outlive the
  // session.
  void Connect(PacketReceiver* receiver);

  // Calls the reader's Open. ResultInvalidData when no input is attached.
  Result Open();

  // One ReadPacket on the played stream. When the reader answers
  // ResultNeedMoreData, one read-ahead step follows before returning.
  // ResultInvalidData when no stream is played.
  Result Request();

  // Requests packets until the reader reports the end of its data
  // (ResultEndOfStream, returned) or a failure (returned). Stops as well,
  // returning the last answer, when the reader keeps asking for more input
  // or keeps having its packet refused while nothing moves: no input read,
  // no position change, no packet taken.
  Result Play();

  Result Seek(Tick time, int32_t filePos);

  // Reads up to `maxBytes` more input ahead; returns the bytes added.
  int32_t ReadAhead(int32_t maxBytes);

  FormatBase* Reader() const { return node_; }
  Stream* PlayedStream() const { return node_->ActiveStream; }
  // Packets the receivers took so far.
  int64_t PacketsTaken() const;

 private:
  explicit FormatSession(FormatBase* node);
  FormatBase* node_;
};

// A receiver that keeps a copy of every packet it takes. Answers can be
// scripted: each offer uses the next scripted answer, ResultOk once none is
// left. A packet counts as taken when the answer is ResultOk or
// ResultNeedMoreData (taken, and more wanted).
class PacketCollector {
 public:
  struct Received {
    int32_t streamNumber;
    Tick time;
    std::vector<uint8_t> bytes;  // the planes one after another
  };

  PacketCollector();
  PacketCollector(const PacketCollector&) = delete;
  PacketCollector& operator=(const PacketCollector&) = delete;

  PacketReceiver* Receiver() { return &record_.receiver; }
  void Script(std::initializer_list<Result> answers);
  const std::vector<Received>& Packets() const { return packets_; }
  // Every offer, taken or not, in order: the packet's time.
  const std::vector<Tick>& Offers() const { return offers_; }
  void Clear();

 private:
  struct Record {
    PacketReceiver receiver;  // first, so the receiver's address is the record's
    PacketCollector* owner;
  };
  static Result Receive(PacketReceiver* receiver, const Stream* stream, const Packet* packet);

  Record record_;
  std::deque<Result> script_;
  std::vector<Received> packets_;
  std::vector<Tick> offers_;
};

// A host node whose Set keeps every text handed to it (a tag target).
class CommentCollector {
 public:
  struct Entry {
    int32_t pin;
    uint32_t sizeBytes;
    std::u16string text;  // up to the first zero unit within sizeBytes
  };

  CommentCollector();
  CommentCollector(const CommentCollector&) = delete;
  CommentCollector& operator=(const CommentCollector&) = delete;

  Node* AsNode() { return &record_.node; }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  struct Record {
    Node node;  // first, so the node's address is the record's
    CommentCollector* owner;
  };
  static Result Set(Node* node, int32_t pin, const void* data, uint32_t sizeBytes);

  Record record_;
  std::vector<Entry> entries_;
};

}  // namespace corvana::host
