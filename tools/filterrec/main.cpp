// filterrec: looks at recordings made with PC_RECORD.
#include <cstdio>

int main() { return 0; }
