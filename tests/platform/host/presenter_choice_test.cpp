// Which display the virtual PC chooses.
#include "presenter_choice.h"
#include "presenters/display_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/fd.h"

namespace vpc {
namespace {

// Sets an environment variable for the scope, or removes it (nullopt).
class ScopedEnv {
 public:
  // Keeps only the pointer to the name, which must outlive the object; the tests pass string
  // literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate what getenv returned.
    // A variable that was unset leaves old_ empty, and the destructor then removes it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ChooseDisplay, TheSettingWins) {
  // Both variables are cleared so that a desktop session running the tests cannot affect the last
  // check.
  ScopedEnv x("DISPLAY", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt);
  Settings s;
  for (DisplayKind k : {DisplayKind::window, DisplayKind::terminal, DisplayKind::none}) {
    s.display = k;
    EXPECT_EQ(choose_display(s), k);
  }
  s.display.reset();
  // The expected value follows how the test is run: with output redirected to a file it is none.
  EXPECT_EQ(choose_display(s), ::isatty(1) ? DisplayKind::terminal : DisplayKind::none)
      << "no display server: the terminal when standard output is one";
}

TEST(ChooseDisplay, ADisplayServerCountsOnlyWhenItAcceptsAConnection) {
  std::string path = (std::filesystem::temp_directory_path() / ("wl-test-" + std::to_string(::getpid()))).string();
  ScopedEnv x("DISPLAY", std::nullopt);
  {
    ScopedEnv w("WAYLAND_DISPLAY", path);
    EXPECT_FALSE(display_server_reachable()) << "nothing listens there";
  }
  // The socket is created only after the first check, which needs a path where nothing listens.
  FileDescriptor server(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections to a listening socket without an accept, so no server thread
  // is needed. The backlog leaves room for the probes below, which nobody accepts.
  ASSERT_EQ(::listen(server.get(), 4), 0);
  {
    ScopedEnv w("WAYLAND_DISPLAY", path);
    EXPECT_TRUE(display_server_reachable());
    Settings s;
    // The setting is unset here, so the reachable server decides, even when standard output is a
    // terminal.
    EXPECT_EQ(choose_display(s), DisplayKind::window);
  }
  {
    // The socket is still listening, but with this variable removed only DISPLAY is left to try.
    ScopedEnv w("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv d("DISPLAY", ":bad");
    EXPECT_FALSE(display_server_reachable()) << "a DISPLAY that names no server";
  }
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace vpc
