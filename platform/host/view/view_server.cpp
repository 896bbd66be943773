#include "view/view_server.h"
#include "base/notes.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <httplib.h>

#include "base/setting_error.h"
#include "screen/graphics.h"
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
// Threads that serve requests: every event stream holds one while it lasts.
constexpr size_t kServerThreads = ViewerGate::kMaxViewers + 4;

bool loopback_address(const sockaddr* a) {
  if (a->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  if (a->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) ||
           (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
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

bool loopback_host(const std::string& host, bool resolve) {
  if (host == "localhost") return true;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | (resolve ? 0 : AI_NUMERICHOST);
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool all = found != nullptr;
  for (addrinfo* a = found; a; a = a->ai_next) all = all && loopback_address(a->ai_addr);
  ::freeaddrinfo(found);
  return all;
}

ViewServer::ViewServer(Machine& machine, const std::string& host, uint16_t port)
    : screen_(machine.screen()), board_(machine.status()),
      server_(std::make_unique<httplib::Server>()) {
  std::string where = host.empty() ? "127.0.0.1" : host;
  loopback_ = loopback_host(where, true);
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server_->set_socket_options([](int fd) {
    // No SO_REUSEPORT: a second program on the same port must fail, not share it.
    int yes = 1, size = kSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);  // accepted sockets inherit it
  });
  // A browser's idle connection would hold a thread, and the end of the program, for as long
  // as it may stay open: one request a connection, and a short wait for it.
  server_->set_keep_alive_max_count(1);
  server_->set_read_timeout(1, 0);
  server_->set_write_timeout(5, 0);
  route();

  errno = 0;
  int bound = port == 0 ? server_->bind_to_any_port(where) : server_->bind_to_port(where, port) ? port : -1;
  if (bound <= 0) {
    std::string why = errno ? std::strerror(errno) : "no such address here";
    throw SettingError{"PC_VIEW", "cannot listen on " + where + " port " + std::to_string(port) + ": " + why};
  }
  port_ = uint16_t(bound);
  std::string url = "http://" + (where.find(':') != std::string::npos ? "[" + where + "]" : where) + ":" +
                    std::to_string(port_) + "/";
  if (!loopback_)
    write_note("virtual PC: PC_VIEW: the screen is on " + url + " for anyone who can reach it");
  else if (port == 0)
    write_note("virtual PC: PC_VIEW: the screen is on " + url);
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_done_.store(true);
  });
}

ViewServer::~ViewServer() {
  gate_.close();  // every event stream ends at once
  // The server can be stopped only once it runs; it may not have begun yet.
  while (!server_->is_running() && !listen_done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  thread_.join();
}

void ViewServer::route() {
  // A page elsewhere that a browser on this machine visits could name a host of its own that
  // resolves to loopback and read the screen from there; a loopback server answers only to
  // its own names.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!loopback_ || loopback_host(host_of(req.get_header_value("Host")), false))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("this viewer answers to loopback names only\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kViewPage, "text/html; charset=utf-8");
  });

  server_->Get("/screen.png", [this](const httplib::Request&, httplib::Response& res) {
    auto frame = std::make_unique<Frame>();
    screen_.snapshot(*frame, ~uint64_t(0));
    std::vector<uint8_t> png;
    std::string error;
    if (!encode_png(*frame, png, error)) {
      res.status = 500;
      res.set_content(error + "\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });

  server_->Get("/status", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(status_json(board_.snapshot()) + "\n", "application/json");
  });

  server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<ViewerGate::Pass> pass = gate_.enter();
    if (!pass) {
      res.status = 503;
      res.set_content("too many viewers at once\n", "text/plain");
      return;
    }
    struct Viewer {
      std::shared_ptr<ViewerGate::Pass> pass;
      ScreenWatch watch;
      ViewerGate::Clock::time_point next_look{}, quiet_until{};
    };
    auto viewer = std::make_shared<Viewer>(Viewer{std::move(pass), ScreenWatch(screen_, board_)});
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [this, viewer](size_t, httplib::DataSink& sink) {
      Viewer& v = *viewer;
      if (!gate_.sleep_until(v.next_look)) {
        // Watching has ended with the program: the page says so rather than go quiet.
        if (sink.write(kEndedEvent, sizeof kEndedEvent - 1)) sink.done();
        return true;
      }
      auto now = ViewerGate::Clock::now();
      v.next_look = now + ScreenWatch::kLookInterval;
      std::string events = v.watch.look(now);
      if (events.empty() && now >= v.quiet_until) events = kAliveEvent;
      if (events.empty()) return true;
      v.quiet_until = now + kKeepAlive;
      return sink.write(events.data(), events.size());
    });
  });
}

}  // namespace vpc
