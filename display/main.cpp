#include "display.h"
#include "pc/program.h"
#include "pc/runtime.h"

UartSpeedType UartSpeed = UartSpeedValue;
int16_t UartBase = 0x3F8;
int16_t UartIrq = 4;

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  printf("\nDisplay program for the DUNVEL noise filter\n");
  printf("Copyright (c) 2026 the orvane and dunvel developers\n");
  printf("\n");
  return 0;
}
