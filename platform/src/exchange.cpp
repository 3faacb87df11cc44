/*
 * Drives one request to many processes at once over non-blocking sockets, on the calling thread.
 * Each process gets a small state machine that goes from connecting through sending to receiving;
 * the loop at the end polls the open ones together, moves on those that are ready and retries
 * refused connects. Every path ends in Finish, which records the outcome and closes the socket, so
 * the loop stops when all are done, the caller has enough or the deadline passes.
 */
#include "exchange.h"

#include "wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

namespace corvana::platform::wire {
namespace {

using Clock = std::chrono::steady_clock;

// How often a connection refused for a full listen queue is tried again; the
// queue gives no event to wait for.
constexpr int kConnectRetryMilliseconds = 20;
constexpr std::size_t kReceiveChunkBytes = 4096;

// One request in flight, from connecting to the whole reply.
class Conversation {
 public:
  enum class Step { Connecting, Sending, Receiving, Done };

  // May end already Done, when there is no usable address or connect fails for good, so the step
  // must be looked at before the socket is polled.
  Conversation(const RuntimeDirectory& directory, pid_t process,
               std::span<const std::uint8_t> request)
      : request_(Framed(request)) {
    reply_.process = process;
    const auto address = SocketAddress(directory.PathThroughDescriptor(SocketName(process)));
    if (!address) {
      Finish(Delivery::NoAnswer);
      return;
    }
    address_ = *address;
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0)
      Finish(Delivery::NoAnswer);
    else
      TryConnect();
  }
  ~Conversation() { CloseSocket(); }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  Step Current() const { return step_; }
  int Socket() const { return socket_; }
  short Events() const { return step_ == Step::Sending ? POLLOUT : POLLIN; }
  Reply& Result() { return reply_; }

  // Called again on the same socket until it leaves Connecting. Non-blocking, so a full listen
  // queue gives EAGAIN instead of holding up the other conversations.
  void TryConnect() {
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0) {
      // Credentials are those of whoever made the listening socket.
      if (PeerIsThisUser(socket_))
        step_ = Step::Sending;
      else
        Finish(Delivery::NoAnswer);
    } else if (errno == EAGAIN || errno == EINTR) {
      step_ = Step::Connecting;
    } else {
      // The distinction matters to the caller: LinuxPlatform::Heard deletes the socket file on
      // NotListening, so only a refused connection may count as that.
      Finish(errno == ECONNREFUSED ? Delivery::NotListening
             : errno == ENOENT     ? Delivery::Gone
                                   : Delivery::NoAnswer);
    }
  }

  // Moves on after poll said the socket is ready (or failed).
  void Progress() {
    if (step_ == Step::Sending) {
      // MSG_NOSIGNAL turns a peer that has hung up into an error here; otherwise SIGPIPE could end
      // this process. A send may take only part: of 10000 bytes, 6000 now, and the next call
      // starts at 6000 with 4000 left.
      const ssize_t sent =
          send(socket_, request_.data() + sentBytes_, request_.size() - sentBytes_, MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR))
        return;
      if (sent <= 0) {
        Finish(Delivery::NoAnswer);
        return;
      }
      sentBytes_ += static_cast<std::size_t>(sent);
      if (sentBytes_ == request_.size())
        step_ = Step::Receiving;
    } else if (step_ == Step::Receiving) {
      std::uint8_t chunk[kReceiveChunkBytes];
      const ssize_t received = recv(socket_, chunk, sizeof chunk, 0);
      if (received < 0 && (errno == EAGAIN || errno == EINTR))
        return;
      // Zero means the peer closed before the frame was whole, so what came so far is discarded.
      if (received <= 0) {
        Finish(Delivery::NoAnswer);
        return;
      }
      switch (frame_.Add({chunk, static_cast<std::size_t>(received)})) {
        case FrameReceiver::State::Incomplete:
          break;
        case FrameReceiver::State::Complete: {
          const auto body = frame_.Frame();
          reply_.frame.assign(body.begin(), body.end());
          Finish(Delivery::Answered);
          break;
        }
        case FrameReceiver::State::TooLarge:
          Finish(Delivery::NoAnswer);
          break;
      }
    }
  }

  void Finish(Delivery delivery) {
    reply_.delivery = delivery;
    step_ = Step::Done;
    CloseSocket();
  }

 private:
  void CloseSocket() {
    if (socket_ >= 0)
      close(socket_);
    // Keeps the destructor from closing the number again after Finish, when it may belong to
    // another file.
    socket_ = -1;
  }

  sockaddr_un address_{};
  int socket_ = -1;
  Step step_ = Step::Done;
  std::vector<std::uint8_t> request_;
  std::size_t sentBytes_ = 0;
  FrameReceiver frame_;
  Reply reply_;
};

}  // namespace

std::vector<Reply> ExchangeWithEach(const RuntimeDirectory& directory,
                                    std::span<const pid_t> processes,
                                    std::span<const std::uint8_t> request, int timeoutMilliseconds,
                                    const std::function<bool(const Reply&)>& enough) {
  std::vector<std::unique_ptr<Conversation>> conversations;
  for (pid_t process : processes)
    conversations.push_back(std::make_unique<Conversation>(directory, process, request));
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  bool satisfied = false;
  for (;;) {
    std::vector<pollfd> waits;
    // Runs parallel to waits: the same index means the same conversation.
    std::vector<Conversation*> waiting;
    bool connecting = false;
    for (const auto& conversation : conversations) {
      if (conversation->Current() == Conversation::Step::Connecting) {
        connecting = true;
      } else if (conversation->Current() != Conversation::Step::Done) {
        waits.push_back({conversation->Socket(), conversation->Events(), 0});
        waiting.push_back(conversation.get());
      }
    }
    // Worked out anew each round, so early wake-ups never stretch the total. Less than a whole
    // millisecond rounds to 0 and ends the loop.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (satisfied || (waits.empty() && !connecting) || left <= 0)
      break;
    // With 500 ms left and a connect pending this waits 20, with 7 left it waits 7. With no
    // sockets to watch, poll merely sleeps.
    const int wait = connecting ? std::min<int>(static_cast<int>(left), kConnectRetryMilliseconds)
                                : static_cast<int>(left);
    if (poll(waits.data(), waits.size(), wait) < 0 && errno != EINTR)
      break;
    for (std::size_t index = 0; index < waits.size(); ++index) {
      // After an interrupted poll every revents is still 0, so the round only retries connects.
      if (waits[index].revents == 0)
        continue;
      waiting[index]->Progress();
      const Reply& reply = waiting[index]->Result();
      if (waiting[index]->Current() == Conversation::Step::Done &&
          reply.delivery == Delivery::Answered && enough && enough(reply))
        satisfied = true;
    }
    for (const auto& conversation : conversations) {
      if (conversation->Current() == Conversation::Step::Connecting)
        conversation->TryConnect();
    }
  }
  std::vector<Reply> replies;
  for (const auto& conversation : conversations) {
    if (conversation->Current() != Conversation::Step::Done)
      conversation->Finish(Delivery::NoAnswer);
    // Same order as processes, one reply each; LinuxPlatform::AskOwnerOf relies on that when it
    // takes the front.
    replies.push_back(std::move(conversation->Result()));
  }
  return replies;
}

}  // namespace corvana::platform::wire
