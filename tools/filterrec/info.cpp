#include "commands.h"

namespace filterrec {
int run_info(int, char**) { return 2; }
}  // namespace filterrec
