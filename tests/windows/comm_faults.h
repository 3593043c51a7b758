/*
 * Faults on demand for quarn_win.c, compiled into quarn_fault_test.exe only
 * (quarn_win_faults.c): the port calls below go through the test's own
 * functions, which pass them on to Windows unless the test has scripted a
 * failure, as an unplugged device or a call that changes the last error
 * gives it.
 */
#ifndef COMM_FAULTS_H
#define COMM_FAULTS_H

#include <windows.h>

BOOL fault_ClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status);
BOOL fault_SetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts);
BOOL fault_SetEvent(HANDLE event);

#define ClearCommError fault_ClearCommError
#define SetCommTimeouts fault_SetCommTimeouts
#define SetEvent fault_SetEvent

#endif /* COMM_FAULTS_H */
