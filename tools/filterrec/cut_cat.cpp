#include "commands.h"

namespace filterrec {
int run_cut(int, char**) { return 2; }
int run_cat(int, char**) { return 2; }
}  // namespace filterrec
