#include "commands.h"

namespace filterrec {
int run_render(int, char**) { return 2; }
}  // namespace filterrec
