// The subcommands of filterrec. Each takes its own arguments (argv[0] is the subcommand's
// name), writes what it makes, and returns the exit status: 0 done, 2 bad arguments or
// input, or an output that cannot be written (one line on standard error, nothing
// destroyed). ToolError thrown out of one is told by main as that line, with status 2.
#pragma once

namespace filterrec {

int run_info(int argc, char** argv);
int run_cut(int argc, char** argv);
int run_cat(int argc, char** argv);
int run_export(int argc, char** argv);
int run_render(int argc, char** argv);

}  // namespace filterrec
