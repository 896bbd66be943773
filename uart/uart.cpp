#include "uart.h"

shared_word UartIntrCount = {0};
shared_word UartRxErrCount = {0};
