#include "commands.h"

namespace filterrec {
int run_export(int, char**) { return 2; }
}  // namespace filterrec
