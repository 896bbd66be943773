#include "tap/tap.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>

#include "base/setting_error.h"

namespace vpc {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;
using std::chrono::milliseconds;

namespace {

// A client with bytes waiting is looked at this often, so that one that stopped reading
// is found out.
constexpr milliseconds kLagCheck{100};
// How long a connect to a Unix socket may take to say whether a program is there.
constexpr milliseconds kProbeWait{200};
// Reads of what a client sent that are done before its socket is closed at the end, so
// that the close does not reset the connection and lose what is still on its way to it.
constexpr int kFinalReads = 16;

const char* unix_path(const SocketAddress& where) {
  return reinterpret_cast<const sockaddr_un*>(&where.addr)->sun_path;
}

// Whether a program listens on the Unix socket at `where`, asked without waiting on it: a
// listener whose backlog is full answers EAGAIN at once, and one that would keep a
// connect pending counts as there after kProbeWait. Nobody there (a socket left behind)
// and anything else at the path are left to listen_on.
bool someone_listens(const SocketAddress& where) {
  struct stat st {};
  if (lstat(unix_path(where), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  FileDescriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  if (connect(probe.get(), where.get(), where.len) == 0 || errno == EAGAIN) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  pollfd p{probe.get(), POLLOUT, 0};
  if (poll(&p, 1, int(kProbeWait.count())) != 1) return true;
  int error = 0;
  socklen_t len = sizeof error;
  getsockopt(probe.get(), SOL_SOCKET, SO_ERROR, &error, &len);
  return error == 0 || error == EAGAIN;
}

FileDescriptor listen_for_tap(const SocketAddress& where) {
  if (where.family() == AF_UNIX && someone_listens(where))
    throw SettingError{"PC_TAP", "another program listens on " + quoted(unix_path(where))};
  return listen_on(where, "PC_TAP");
}

bool out_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// What accept says of a connection that went before it was taken (or that the network
// refused): the next is looked at.
bool connection_gone(int error) {
  switch (error) {
    case EINTR: case ECONNABORTED: case EPROTO: case EPERM: case ENETDOWN: case ENETUNREACH:
    case ENOPROTOOPT: case EHOSTDOWN: case EHOSTUNREACH: case ENONET: case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

int poll_timeout(std::optional<SteadyTime> until, SteadyTime now) {
  if (!until) return -1;
  if (*until <= now) return 0;
  return int(std::chrono::ceil<milliseconds>(*until - now).count());
}

}  // namespace

struct Tap::Client {
  explicit Client(FileDescriptor socket) : fd(std::move(socket)) {}

  FileDescriptor fd;
  struct Chunk {
    SteadyTime queued;
    std::vector<uint8_t> bytes;
  };
  std::deque<Chunk> unsent;
  size_t sent_of_front = 0;
  size_t behind = 0;         // bytes unsent
  bool reads = true;         // what it sends is looked at: false once it has sent its end
  SteadyTime read_again{};   // and not before this

  short events(SteadyTime now) const {
    return short((unsent.empty() ? 0 : POLLOUT) | (reads && now >= read_again ? POLLIN : 0));
  }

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

  // One read of what the client sent, thrown away; the next comes kReadPause later at the
  // earliest. The end of what it sends leaves it a client: it may have shut down only its
  // sending side. False: the client has gone.
  bool discard_input(std::vector<uint8_t>& scratch, SteadyTime now) {
    ssize_t r = ::recv(fd.get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (r > 0) {
      read_again = now + kReadPause;
      return true;
    }
    if (r == 0) {
      reads = false;
      return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
};

Tap::Tap(const SocketAddress& where, NoteSink notes)
    : where_(where), notes_(std::move(notes)), listener_(listen_for_tap(where)) {
  reserve_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!where.loopback())
    note("listening on " + where.text + ", not only the loopback: whoever reaches this host can read the line");
  thread_ = std::thread([this] { run(); });
}

void Tap::end() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  waker_.wake();
  thread_.join();
  listener_.reset();
  reserve_.reset();
  if (where_.family() == AF_UNIX) unlink(unix_path(where_));
}

Tap::NoteRoute::NoteRoute(Tap& tap, NoteSink notes) : tap_(tap), before_(tap.swap_notes(std::move(notes))) {}

Tap::NoteRoute::~NoteRoute() { tap_.swap_notes(std::move(before_)); }

NoteSink Tap::swap_notes(NoteSink notes) {
  std::lock_guard<std::mutex> lock(notes_mutex_);
  std::swap(notes, notes_);
  return notes;
}

void Tap::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(notes_mutex_);
  if (notes_) notes_(text);
}

void Tap::feed(const uint8_t* bytes, size_t n) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_count_ == 0) return;  // nobody listens: nothing to keep
    was_empty = pending_.empty();
    pending_.insert(pending_.end(), bytes, bytes + n);
  }
  if (was_empty) waker_.wake();
}

size_t Tap::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_count_;
}

std::chrono::nanoseconds Tap::cpu_time() const {
  clockid_t id;
  timespec t{};
  if (!thread_.joinable() ||
      pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &id) != 0 ||
      clock_gettime(id, &t) != 0)
    return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void Tap::run() {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  std::vector<uint8_t> scratch(kReadChunk);
  SteadyTime listen_again{};  // the listener rests until then after a client could not be taken
  bool refusal_noted = false;
  bool stopping = false;
  std::vector<uint8_t> fresh;
  while (!stopping) {
    SteadyTime now = SteadyClock::now();
    std::optional<SteadyTime> look_again;
    auto look_at = [&](SteadyTime t) {
      if (!look_again || t < *look_again) look_again = t;
    };
    bool listening = now >= listen_again;
    if (!listening) look_at(listen_again);
    fds.assign({pollfd{waker_.fd(), POLLIN, 0}, pollfd{listening ? listener_.get() : -1, POLLIN, 0}});
    for (const Client& c : clients) {
      fds.push_back(pollfd{c.fd.get(), c.events(now), 0});
      if (!c.unsent.empty()) look_at(now + kLagCheck);
      if (c.reads && now < c.read_again) look_at(c.read_again);
    }
    if (poll(fds.data(), fds.size(), poll_timeout(look_again, now)) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(milliseconds(10));  // never spin on a failing poll
      for (pollfd& p : fds) p.revents = 0;
    }

    // The wake-up is taken before the bytes: a feed after the swap below wakes the next poll.
    // Bytes come one at a time at the line rate; a short wait gathers them, so that the
    // feeder signals a few hundred times a second at most, not once a byte.
    if (fds[0].revents) {
      waker_.drain();
      std::unique_lock<std::mutex> lock(mutex_);
      if (!stop_) {
        lock.unlock();
        std::this_thread::sleep_for(milliseconds(2));
      }
    }
    fresh.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping = stop_;
      fresh.swap(pending_);
    }
    now = SteadyClock::now();

    // Clients from before this round get what came; a new one gets what comes after it.
    std::vector<bool> gone(clients.size(), false);
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      short ev = fds[i + 2].revents;
      if ((ev & POLLIN) && !c.discard_input(scratch, now)) gone[i] = true;
      if (ev & (POLLHUP | POLLERR | POLLNVAL)) gone[i] = true;
      if (gone[i]) continue;
      if (!fresh.empty()) {
        c.unsent.push_back(Client::Chunk{now, fresh});
        c.behind += fresh.size();
      }
      if (stopping) continue;  // the end sends the rest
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
    clients.erase(clients.begin() + std::ptrdiff_t(kept), clients.end());

    if (!stopping && (fds[1].revents & POLLIN)) {
      for (int tries = 0; tries < 64; ++tries) {
        int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          clients.emplace_back(FileDescriptor(fd));
          refusal_noted = false;
          continue;
        }
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (connection_gone(error)) continue;
        // No descriptor for it: the reserve makes room to take the connection and close
        // it, so that it neither waits for nothing nor keeps the listener ready.
        bool turned_away = false;
        if (out_of_descriptors(error) && reserve_) {
          reserve_.reset();
          FileDescriptor refused(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
          turned_away = bool(refused);
          refused.reset();
          reserve_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        if (!refusal_noted)
          note(std::string(turned_away ? "a client was turned away" : "clients cannot be taken now") +
               (out_of_descriptors(error) ? ": the program has no file descriptor to spare (" : " (") +
               std::strerror(error) + ")");
        refusal_noted = true;
        listen_again = now + kAcceptPause;
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    client_count_ = clients.size();
  }

  // The end: what is still unsent goes out while the clients take it, for kFinalFlush at
  // most; then each socket is closed with nothing of the client's left unread, where that
  // can be had, so that the close does not reset the connection.
  SteadyTime end = SteadyClock::now() + kFinalFlush;
  for (;;) {
    fds.clear();
    for (Client& c : clients) {
      if (!c.fd || c.unsent.empty()) continue;
      if (!c.flush())
        c.fd.reset();
      else if (!c.unsent.empty())
        fds.push_back(pollfd{c.fd.get(), POLLOUT, 0});
    }
    SteadyTime now = SteadyClock::now();
    if (fds.empty() || now >= end) break;
    poll(fds.data(), fds.size(), poll_timeout(end, now));
  }
  for (Client& c : clients)
    for (int i = 0; c.fd && i < kFinalReads; ++i)
      if (::recv(c.fd.get(), scratch.data(), scratch.size(), MSG_DONTWAIT) <= 0) break;
  std::lock_guard<std::mutex> lock(mutex_);
  client_count_ = 0;
}

}  // namespace vpc
