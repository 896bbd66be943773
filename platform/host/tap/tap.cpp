#include "tap/tap.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace vpc {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Tap::Client {
  FileDescriptor fd;
  struct Chunk {
    SteadyTime queued;
    std::vector<uint8_t> bytes;
  };
  std::deque<Chunk> unsent;
  size_t sent_of_front = 0;
  size_t behind = 0;  // bytes unsent

  // False: the client has gone.
  bool flush() {
    while (!unsent.empty()) {
      const auto& front = unsent.front().bytes;
      ssize_t w = ::send(fd.get(), front.data() + sent_of_front, front.size() - sent_of_front,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (w <= 0) return false;
      sent_of_front += size_t(w);
      behind -= size_t(w);
      if (sent_of_front == front.size()) {
        unsent.pop_front();
        sent_of_front = 0;
      }
    }
    return true;
  }
};

Tap::Tap(const SocketAddress& where, NoteSink notes)
    : where_(where), notes_(std::move(notes)), listener_(listen_on(where, "PC_TAP")) {
  wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!where.loopback() && notes_)
    notes_("listening on " + where.text + ", not only the loopback: whoever reaches this host can read the line");
  thread_ = std::thread([this] { run(); });
}

Tap::~Tap() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
  if (where_.family() == AF_UNIX) unlink(reinterpret_cast<const sockaddr_un*>(&where_.addr)->sun_path);
}

void Tap::feed(const uint8_t* bytes, size_t n) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_count_ == 0) return;  // nobody listens: nothing to keep
    was_empty = pending_.empty();
    pending_.insert(pending_.end(), bytes, bytes + n);
  }
  if (was_empty) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_.get(), &one, sizeof one);
  }
}

size_t Tap::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_count_;
}

void Tap::run() {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  auto note = [this](const std::string& text) {
    if (notes_) notes_(text);
  };
  for (;;) {
    bool lagging = false;
    fds.assign({pollfd{wake_.get(), POLLIN, 0}, pollfd{listener_.get(), POLLIN, 0}});
    for (const Client& c : clients) {
      fds.push_back(pollfd{c.fd.get(), short(POLLIN | (c.unsent.empty() ? 0 : POLLOUT)), 0});
      lagging |= !c.unsent.empty();
    }
    // A client with bytes waiting is looked at every 100 ms, so that one that stopped
    // reading is found out.
    int ready = poll(fds.data(), fds.size(), lagging ? 100 : -1);
    if (ready < 0 && errno != EINTR) return;

    // The wake-up is taken before the bytes: a feed after the swap below wakes the next poll.
    // Bytes come one at a time at the line rate; a short wait gathers them, so that the
    // feeder signals a few hundred times a second at most, not once a byte.
    if (fds[0].revents) {
      uint64_t drained;
      [[maybe_unused]] ssize_t r = ::read(wake_.get(), &drained, sizeof drained);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<uint8_t> fresh;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      fresh.swap(pending_);
    }
    SteadyTime now = std::chrono::steady_clock::now();

    // Clients from before this round get what came; a new one gets what comes after it.
    std::vector<bool> gone(clients.size(), false);
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      short ev = fds[i + 2].revents;
      if (ev & POLLIN) {
        uint8_t sink[512];
        ssize_t r = ::recv(c.fd.get(), sink, sizeof sink, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) gone[i] = true;
      }
      if (ev & (POLLHUP | POLLERR)) gone[i] = true;
      if (gone[i]) continue;
      if (!fresh.empty()) {
        c.unsent.push_back(Client::Chunk{now, fresh});
        c.behind += fresh.size();
      }
      if (!c.flush()) {
        gone[i] = true;
        continue;
      }
      if (!c.unsent.empty() && (now - c.unsent.front().queued > kMaxLag || c.behind > kMaxBehind)) {
        gone[i] = true;
        note("a client fell more than a second behind and was dropped");
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < clients.size(); ++i)
      if (!gone[i]) {
        if (kept != i) clients[kept] = std::move(clients[i]);
        ++kept;
      }
    clients.resize(kept);

    for (;;) {
      int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      clients.push_back(Client{FileDescriptor(fd), {}, 0, 0});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    client_count_ = clients.size();
  }
}

}  // namespace vpc
