// The browser view module's entry.
#include "modules/entry.h"
#include "view/view_server.h"

namespace {

// The server held as what the program ends by destroying it.
class View : public vpc::Presenter {
 public:
  View(vpc::FrontPanel& panel, const std::string& host, uint16_t port) : server_(panel, host, port) {}

 private:
  vpc::ViewServer server_;
};

std::unique_ptr<vpc::Presenter> start(vpc::FrontPanel& panel, const std::string& host, uint16_t port) {
  return std::make_unique<View>(panel, host, port);
}

constexpr vpc::ViewModule kTable{start};

}  // namespace

const vpc::ViewModule* vpc_view_module() { return &kTable; }
