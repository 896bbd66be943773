#include "view/view_server.h"
#include "base/notes.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "base/net_address.h"
#include "base/setting_error.h"
#include "screen/png_encoder.h"
#include "view/page.h"
#include "view/updates.h"

namespace vpc {

namespace {

// The kernel holds at most this much of an event stream that a viewer has not taken yet,
// so a slow viewer is at most that far behind before it is given the newest frame.
constexpr int kSendBuffer = 32 * 1024;
// A stream with nothing else to send says it is alive this often: a page that hears nothing
// for a second knows the program is gone or out of reach, and a viewer that went away is
// noticed here. An event, not a comment: a page's EventSource hears only events.
constexpr auto kKeepAlive = std::chrono::milliseconds(250);
constexpr char kAliveEvent[] = "event: alive\ndata: {}\n\n";
// The last a stream says, when the program ends.
constexpr char kEndedEvent[] = "event: ended\ndata: {}\n\n";
// What a request may be: its line, and the line with its headers.
constexpr size_t kMaxRequestLine = 4096;
constexpr size_t kMaxHead = 8192;
constexpr int kMaxHeaderLines = 64;
// A request's headers are all in this long after it connects, or it is 408.
constexpr auto kHeadDeadline = std::chrono::seconds(3);
// A reply, and each piece of an event stream, is taken this fast or the connection is dropped.
constexpr auto kSendDeadline = std::chrono::seconds(5);
// When the server stops, the "ended" event gets this long, and each connection this long
// to finish on its own before its socket is shut down.
constexpr auto kEndedDeadline = std::chrono::milliseconds(200);
constexpr auto kStopGrace = std::chrono::milliseconds(300);
// After a reply to a request with something unread behind it, what follows is read and
// dropped, at most this much for at most this long, so the reply is not lost to a reset.
constexpr size_t kDrainMax = 256 * 1024;
constexpr auto kDrainDeadline = std::chrono::milliseconds(500);

using Steady = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The server's wake-up; none to be had is a setting error, as a port that cannot be listened on.
Waker server_waker() {
  try {
    return Waker();
  } catch (const std::system_error& e) {
    throw SettingError{"PC_VIEW", "cannot listen: " + e.code().message()};
  }
}

// Waits until `fd` has `events` or the server stops (`wake`) or `deadline`; the events seen,
// 0 at the deadline, -1 once the server stops.
// What wait_for returns when `also` became readable first.
constexpr int kAlsoReady = 0x10000;

// A deadline of Steady::time_point::max() is none.
int wait_for(int fd, short events, int wake, Steady::time_point deadline, int also = -1) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left < 0) left = 0;
    pollfd fds[3] = {{fd, events, 0}, {wake, POLLIN, 0}, {also, POLLIN, 0}};
    const int timeout = deadline == Steady::time_point::max() ? -1 : int(std::min<long long>(left, INT_MAX));
    int n = ::poll(fds, also >= 0 ? 3 : 2, timeout);
    if (n < 0 && errno != EINTR) return -1;
    if (fds[1].revents) return -1;
    if (n > 0 && fds[0].revents) return fds[0].revents;
    if (n > 0 && also >= 0 && fds[2].revents) return kAlsoReady;
    if (left == 0) return 0;
  }
}

// Sends all of `data` by `deadline`; false when the peer is gone, too slow or the server stops.
bool send_all(int fd, std::string_view data, int wake, Steady::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int seen = wait_for(fd, POLLOUT, wake, deadline);
    if (seen <= 0 || (seen & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
  }
  return "Error";
}

std::string head_of(int status, std::string_view type, size_t length, std::string_view extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  head += "Content-Type: ";
  head += type;
  head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  head += extra;
  head += "\r\n";
  return head;
}

std::string address_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<const sockaddr_in&>(a).sin_addr;
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  return {};
}

// The host part of a Host header: "name:port", "[v6]:port" or either without the port.
std::string host_of(const std::string& header) {
  if (!header.empty() && header.front() == '[') {
    size_t close = header.find(']');
    return close == std::string::npos ? header : header.substr(1, close - 1);
  }
  return header.substr(0, header.find(':'));
}

}  // namespace

// A request as read: views into the connection's fixed buffer.
class ViewServer::Request {
 public:
  int status = 0;  // positive: the request is refused with it; -1: nothing to answer
  bool head_only = false;
  bool http10 = false;
  std::string_view path, host, origin, fetch_site;
  int hosts = 0;
};

bool loopback_host(const std::string& host, bool resolve) {
  if (host == "localhost") return true;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | (resolve ? 0 : AI_NUMERICHOST);
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool all = found != nullptr;
  for (addrinfo* a = found; a; a = a->ai_next) all = all && is_loopback(a->ai_addr);
  ::freeaddrinfo(found);
  return all;
}

namespace {

// Reads the request line and the headers of `fd` into `buffer`; the parsed request, or
// the status it is refused with; -1 when the peer left or the server stops.
ViewServer::Request read_request(int fd, int wake, std::array<char, kMaxHead>& buffer, bool& unread);

}  // namespace

ViewServer::ViewServer(FrontPanel& panel, const std::string& host, uint16_t port)
    : screen_(panel.screen()), board_(panel.status()), waker_(server_waker()) {
  std::string where = host.empty() ? "127.0.0.1" : host;
  loopback_ = loopback_host(where, true);

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string why = "no such address here";
  if (int e = ::getaddrinfo(where.c_str(), std::to_string(port).c_str(), &hints, &found); e == 0) {
    for (addrinfo* a = found; a && listener_ < 0; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) {
        why = std::strerror(errno);
        continue;
      }
      // No SO_REUSEPORT: a second program on the same port must fail, not share it.
      int yes = 1, size = kSendBuffer;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);  // accepted sockets inherit it
      if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
        listener_ = fd;
      } else {
        why = std::strerror(errno);
        ::close(fd);
      }
    }
    ::freeaddrinfo(found);
  }
  if (listener_ < 0)
    throw SettingError{"PC_VIEW", "cannot listen on " + where + " port " + std::to_string(port) + ": " + why};
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  std::string url = "http://" + (where.find(':') != std::string::npos ? "[" + where + "]" : where) + ":" +
                    std::to_string(port_) + "/";
  if (!loopback_)
    write_note("virtual PC: PC_VIEW: the screen is on " + url + " for anyone who can reach it");
  else if (port == 0)
    write_note("virtual PC: PC_VIEW: the screen is on " + url);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ViewServer::~ViewServer() {
  stopping_.store(true);
  gate_.close();
  waker_.wake();  // every wait ends
  acceptor_.join();
  ::close(listener_);
  {
    // A moment for the event streams to say "ended"; then whatever is left is cut off.
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, kStopGrace, [&] {
      for (auto& c : connections_)
        if (!c.done) return false;
      return true;
    });
    for (auto& c : connections_)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  reap(true);
}

void ViewServer::reap(bool all) {
  std::list<Connection> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (all || it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished)
    if (c.thread.joinable()) c.thread.join();
}

void ViewServer::accept_loop() {
  while (!stopping_.load()) {
    if (wait_for(listener_, POLLIN, waker_.fd(), Steady::time_point::max()) < 0) return;
    reap(false);  // the connections that ended before this one came
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors or memory: a moment before the next try, not a spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        wait_for(waker_.fd(), POLLIN, waker_.fd(), Steady::now() + std::chrono::milliseconds(50));
      continue;
    }
    std::string address = address_of(peer);
    std::lock_guard<std::mutex> lock(mutex_);
    int all = 0, same = 0;
    for (auto& c : connections_) {
      if (c.done) continue;
      ++all;
      same += c.address == address;
    }
    if (all >= kMaxConnections || same >= kMaxPerAddress) {
      ::close(fd);  // nothing said: saying it could wait on the peer
      continue;
    }
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.address = std::move(address);
    try {
      c.thread = std::thread([this, &c] { serve(c); });
    } catch (const std::system_error&) {
      ::close(fd);
      c.fd = -1;
      c.done = true;
    }
  }
}

void ViewServer::serve(Connection& connection) {
  int fd = connection.fd;  // stays open until this thread closes it below
  std::array<char, kMaxHead> buffer;
  bool unread = false;
  Request request = read_request(fd, waker_.fd(), buffer, unread);
  if (request.status >= 0) {
    respond(fd, request);
    if (unread && !stopping_.load()) {
      // What the client sends after the request is dropped unread, within bounds, so that
      // closing with it pending does not reset the connection before the reply is read.
      ::shutdown(fd, SHUT_WR);
      auto deadline = Steady::now() + kDrainDeadline;
      size_t drained = 0;
      char sink[4096];
      while (drained < kDrainMax) {
        int seen = wait_for(fd, POLLIN, waker_.fd(), deadline);
        if (seen <= 0) break;
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;
        if (n > 0) drained += size_t(n);
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ::close(fd);
  connection.fd = -1;
  connection.done = true;
  ended_.notify_all();
}

namespace {

ViewServer::Request read_request(int fd, int wake, std::array<char, kMaxHead>& buffer, bool& unread) {
  ViewServer::Request request;
  auto deadline = Steady::now() + kHeadDeadline;
  size_t have = 0, end = 0;
  // Up to the empty line that ends the headers, within the buffer and the deadline.
  for (;;) {
    std::string_view text(buffer.data(), have);
    size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos ? have > kMaxRequestLine : line_end > kMaxRequestLine) {
      request.status = 414;
      unread = true;
      return request;
    }
    size_t blank = text.find("\n\r\n");
    size_t bare = text.find("\n\n");
    if (blank != std::string_view::npos || bare != std::string_view::npos) {
      end = std::min(blank == std::string_view::npos ? SIZE_MAX : blank + 3,
                     bare == std::string_view::npos ? SIZE_MAX : bare + 2);
      unread = have > end;
      break;
    }
    if (have == buffer.size()) {
      request.status = 431;
      unread = true;
      return request;
    }
    int seen = wait_for(fd, POLLIN, wake, deadline);
    if (seen < 0) return request.status = -1, request;  // the server stops
    if (seen == 0) {
      request.status = 408;
      unread = have > 0;
      return request;
    }
    ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, MSG_DONTWAIT);
    if (n == 0) return request.status = -1, request;  // the peer left
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return request.status = -1, request;
    }
    have += size_t(n);
  }

  std::string_view text(buffer.data(), end);
  auto next_line = [&text] {
    size_t at = text.find('\n');
    std::string_view line = text.substr(0, at);
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::string_view line = next_line();
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    request.status = 400;
    return request;
  }
  std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.') {
    request.status = 400;
    return request;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    request.status = 505;
    return request;
  }
  request.http10 = version == "HTTP/1.0";
  if (method == "HEAD") {
    request.head_only = true;
  } else if (method != "GET") {
    // The body, if any, is never read.
    request.status = 405;
    unread = true;
    return request;
  }
  if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos) {
    request.status = 400;
    return request;
  }
  request.path = target.substr(0, target.find_first_of("?#"));
  int lines = 0;
  for (std::string_view header = next_line(); !header.empty(); header = next_line()) {
    if (++lines > kMaxHeaderLines) {
      request.status = 431;
      return request;
    }
    size_t colon = header.find(':');
    if (header.front() == ' ' || header.front() == '\t' || colon == std::string_view::npos || colon == 0 ||
        header.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
      request.status = 400;
      return request;
    }
    std::string_view name = header.substr(0, colon), value = trim(header.substr(colon + 1));
    if (iequals(name, "Host")) {
      request.host = value;
      ++request.hosts;
    } else if (iequals(name, "Origin")) {
      request.origin = value;
    } else if (iequals(name, "Sec-Fetch-Site")) {
      request.fetch_site = value;
    } else if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) {
      unread = true;  // a body that is never read
    }
  }
  if (request.hosts > 1) request.status = 400;
  return request;
}

}  // namespace

void ViewServer::respond(int fd, const Request& request) {
  auto deadline = Steady::now() + kSendDeadline;
  auto refuse = [&](int status, std::string_view why, std::string_view extra = {}) {
    std::string text = head_of(status, "text/plain; charset=utf-8", why.size(), extra);
    if (!request.head_only) text += why;
    send_all(fd, text, waker_.fd(), deadline);
  };
  switch (request.status) {
    case 0: break;
    case 405: return refuse(405, "only GET and HEAD are taken here\n", "Allow: GET, HEAD\r\n");
    case 408: return refuse(408, "the request took too long to come\n");
    case 414: return refuse(414, "the request line is too long\n");
    case 431: return refuse(431, "the headers are too large or too many\n");
    case 505: return refuse(505, "HTTP/1.0 or HTTP/1.1 only\n");
    default: return refuse(request.status, "a request this server cannot read\n");
  }
  // A page elsewhere that a browser on this machine visits could name a host of its own that
  // resolves to loopback and read the screen from there; a loopback server answers only to
  // its own names.
  if (loopback_ && !loopback_host(host_of(std::string(request.host)), false))
    return refuse(403, "this viewer answers to loopback names only\n");
  // Nor to a page of another origin: a browser says where a request comes from.
  if (!request.origin.empty() &&
      !iequals(request.origin, "http://" + std::string(request.host)))
    return refuse(403, "this viewer answers to its own pages only\n");
  if (iequals(request.fetch_site, "cross-site") || iequals(request.fetch_site, "same-site"))
    return refuse(403, "this viewer answers to its own pages only\n");

  auto reply = [&](std::string_view type, std::string_view body) {
    std::string text = head_of(200, type, body.size());
    if (!request.head_only) text += body;
    send_all(fd, text, waker_.fd(), deadline);
  };
  if (request.path == "/") return reply("text/html; charset=utf-8", kViewPage);
  if (request.path == "/status") return reply("application/json", status_json(board_.snapshot()) + "\n");
  if (request.path == "/screen.png") {
    auto frame = std::make_unique<Frame>();
    screen_.snapshot(*frame, ~uint64_t(0));
    std::vector<uint8_t> png;
    std::string error;
    if (!encode_png(*frame, png, error)) return refuse(500, error + "\n");
    return reply("image/png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  }
  if (request.path == "/events") {
    if (request.head_only) {
      send_all(fd, head_of(200, "text/event-stream", 0), waker_.fd(), deadline);
      return;
    }
    return stream_events(fd);
  }
  refuse(404, "nothing here\n");
}

// The stream has no length and no chunks: it ends with the connection, for HTTP/1.0 and 1.1.
void ViewServer::stream_events(int fd) {
  auto deadline = Steady::now() + kSendDeadline;
  std::unique_ptr<ViewerGate::Pass> pass = gate_.enter();
  if (!pass) {
    constexpr std::string_view why = "too many viewers at once\n";
    send_all(fd, head_of(503, "text/plain; charset=utf-8", why.size()) + std::string(why), waker_.fd(), deadline);
    return;
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (!send_all(fd, head, waker_.fd(), deadline)) return;
  ScreenWatch watch(screen_, board_);
  // The screen wakes this viewer at its next change; with no descriptor to spare for that,
  // the viewer looks on the clock instead.
  std::optional<Waker> changed;
  try {
    changed.emplace();
  } catch (const std::system_error&) {
  }
  struct Forget {
    const Screen& screen;
    const Waker* waker;
    ~Forget() {
      if (waker) screen.forget(*waker);
    }
  } forget{screen_, changed ? &*changed : nullptr};
  auto quiet_until = Steady::now();
  auto next_look = Steady::now();
  bool look_due = true;  // a change waits for its look (at most kLookInterval after the last)
  // The screen changes faster than looks may follow: the next change is looked at at the
  // next look's time, and the wait until then is not cut short for it.
  bool paced = false;
  for (;;) {
    // Between looks the connection is watched: a viewer that closes it is gone at once.
    // Nothing changed: asleep until a change, or the heartbeat's time.
    const bool on_clock = look_due || paced;
    int seen = wait_for(fd, POLLIN | POLLRDHUP, waker_.fd(), on_clock ? next_look : quiet_until,
                        on_clock || !changed ? -1 : changed->fd());
    if (seen < 0 || stopping_.load()) {
      // Watching has ended with the program: the page says so rather than go quiet.
      send_all(fd, kEndedEvent, -1, Steady::now() + kEndedDeadline);
      return;
    }
    if (seen & (POLLERR | POLLHUP | POLLRDHUP)) return;
    if (seen & POLLIN) {
      char sink[1024];
      ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      continue;  // what a viewer sends after its request means nothing
    }
    if (seen == kAlsoReady) {
      changed->drain();
      if (Steady::now() < next_look) paced = true;
      look_due = true;
      continue;
    }
    auto now = Steady::now();
    if (on_clock && now < next_look) continue;
    // Armed before the look: a change during it wakes this viewer again (one while paced
    // is in this look).
    if (changed) {
      if (paced) changed->drain();
      screen_.wake_at_next_change(*changed);
    }
    look_due = !changed;
    const uint64_t shown = watch.shown();
    std::string events = watch.look(now);
    // A look that found the screen changed holds the next one back (each look, without a
    // wake-up to wait for).
    if (watch.shown() != shown || !changed) next_look = now + ScreenWatch::kLookInterval;
    else paced = false;
    if (events.empty() && now >= quiet_until) events = kAliveEvent;
    if (events.empty()) continue;
    quiet_until = now + kKeepAlive;
    if (!send_all(fd, events, waker_.fd(), now + kSendDeadline)) return;
  }
}

}  // namespace vpc
