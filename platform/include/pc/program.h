// The program's entry point.
//
// The system defines `int main(int argc, char* argv[])`: argv[0] is the program's name and
// argv[1] ... argv[argc - 1] its arguments, as DOS hands the command line over. Its result
// is the exit status. On the virtual PC the platform owns the process's own main, builds
// the machine around the program and calls the program's main inside it.
#pragma once

#if !defined(PC_DOS)
#define main pc_program_main
#endif

int main(int argc, char* argv[]);
