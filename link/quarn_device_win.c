/* Opening and configuring the COM port of a QUARN port on Windows. */
#include "quarn_device_win.h"

#include "quarn_mapping.h"
#include "quarn_report.h"
#include "quarn_win_text.h"

#include <stdio.h>
#include <string.h>

int quarn_device_gone(DWORD error)
{
    switch (error) {
    /* What a COM port's driver answers once its USB adapter is pulled out. */
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
        return 1;
    default:
        return 0;
    }
}

/* The reason and hint for a failed CreateFile. */
static void explain_open(const struct quarn_settings *settings, const struct quarn_mapping *mapping,
                         const char *path, DWORD error)
{
    char where[512];
    quarn_where_to_look(mapping, settings->port, where, sizeof where);
    char system[256];
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        quarn_report("cannot open COM%u on %s: no such port (%s)", settings->port, path, where);
        break;
    case ERROR_ACCESS_DENIED:
        /* Windows refuses a COM port that another program has open this way. */
        quarn_report("cannot open COM%u on %s: in use by another program, or access denied"
                     " (close the program that has the port open; else the user needs the"
                     " rights to the port)",
                     settings->port, path);
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        quarn_report("cannot open COM%u on %s: in use by another program (close the program"
                     " that has the port open)",
                     settings->port, path);
        break;
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
        quarn_report("cannot open COM%u on %s: the device was removed (plug the adapter in"
                     " again)",
                     settings->port, path);
        break;
    default:
        quarn_report("cannot open COM%u on %s: %s", settings->port, path,
                     quarn_win_error_text(error, system, sizeof system));
    }
}

static void make_line(const struct quarn_settings *settings, DCB *line)
{
    line->BaudRate = (DWORD)settings->baud;
    line->ByteSize = (BYTE)settings->data_bits;
    line->Parity = settings->parity == 'E'   ? EVENPARITY
                   : settings->parity == 'O' ? ODDPARITY
                                             : NOPARITY;
    line->StopBits = settings->stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    line->fBinary = TRUE;
    line->fParity = settings->parity != 'N';
    /* No flow control, modem lines ignored; DTR and RTS on, as a terminal program leaves them. */
    line->fOutxCtsFlow = FALSE;
    line->fOutxDsrFlow = FALSE;
    line->fDtrControl = DTR_CONTROL_ENABLE;
    line->fDsrSensitivity = FALSE;
    line->fTXContinueOnXoff = TRUE;
    line->fOutX = FALSE;
    line->fInX = FALSE;
    line->fErrorChar = FALSE;
    line->fNull = FALSE;
    line->fRtsControl = RTS_CONTROL_ENABLE;
    /* With abort on error, one framing error would stop every read until cleared. */
    line->fAbortOnError = FALSE;
}

/* Whether the line read back carries the frame that was set. */
static int line_took(const DCB *wanted, const DCB *got)
{
    return got->BaudRate == wanted->BaudRate && got->ByteSize == wanted->ByteSize &&
           got->Parity == wanted->Parity && got->StopBits == wanted->StopBits &&
           got->fOutxCtsFlow == wanted->fOutxCtsFlow && got->fOutX == wanted->fOutX &&
           got->fInX == wanted->fInX;
}

int quarn_device_open(const struct quarn_settings *settings, struct quarn_device *device)
{
    struct quarn_mapping mapping;
    quarn_find_device(settings->port, 1, &mapping);
    char path[128];
    quarn_printable(mapping.device, path, sizeof path);
    snprintf(device->shown, sizeof device->shown, "%s", path);
    device->handle = INVALID_HANDLE_VALUE;

    wchar_t wide[PATH_MAX];
    if (!quarn_win_wide(mapping.device, wide, PATH_MAX)) {
        explain_open(settings, &mapping, path, ERROR_INVALID_NAME);
        return 0;
    }
    /* No sharing: Windows gives the port to this program alone. */
    HANDLE handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        explain_open(settings, &mapping, path, GetLastError());
        return 0;
    }
    device->found.DCBlength = sizeof device->found;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &device->found) ||
        !GetCommTimeouts(handle, &device->found_timeouts)) {
        CloseHandle(handle);
        char where[512];
        quarn_where_to_look(&mapping, settings->port, where, sizeof where);
        quarn_report("cannot open COM%u on %s: not a serial port (%s)", settings->port, path,
                     where);
        return 0;
    }
    DCB wanted = device->found;
    make_line(settings, &wanted);
    DCB got = {.DCBlength = sizeof got};
    if (!SetCommState(handle, &wanted) || !GetCommState(handle, &got) ||
        !line_took(&wanted, &got)) {
        /* A refused frame may still have changed some of the settings. */
        SetCommState(handle, &device->found);
        CloseHandle(handle);
        quarn_report("cannot open COM%u on %s: the device refused the line settings %lu,%c,%u,%u",
                     settings->port, path, settings->baud, settings->parity, settings->data_bits,
                     settings->stop_bits);
        return 0;
    }
    /* Bytes that came in before the open answer no query of ours. */
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_RXABORT);
    device->handle = handle;
    return 1;
}

void quarn_device_close(struct quarn_device *device)
{
    /* Unsent output goes, so that the close returns at once even when the peer stopped reading. */
    PurgeComm(device->handle, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
    SetCommState(device->handle, &device->found);
    SetCommTimeouts(device->handle, &device->found_timeouts);
    CloseHandle(device->handle);
    device->handle = INVALID_HANDLE_VALUE;
}
