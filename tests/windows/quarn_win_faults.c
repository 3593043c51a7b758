/* quarn_win.c with the port calls of comm_faults.h, for quarn_fault_test.exe. */
#include "comm_faults.h"

#include "../../link/quarn_win.c"
