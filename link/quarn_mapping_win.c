/*
 * Finding the device of a QUARN port on Windows: QUARN_COMn, then the user's
 * mapping file %APPDATA%\quarn\ports.conf, then \\.\COMn itself. Windows has
 * no system-wide mapping file.
 */
#include "quarn_mapping.h"

#include "quarn_win_text.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every field is reset first, so each return leaves content defined: data stays NULL on any result
   but QUARN_READ_OK, and on that result data is a NUL-terminated buffer that the caller frees. */
enum quarn_file_read quarn_read_mapping_file(const char *path, struct quarn_file_content *content)
{
    content->data = NULL;
    content->length = 0;
    content->cut = 0;
    content->kind = NULL;
    content->error = 0;
    content->mode = 0644;

    wchar_t wide[PATH_MAX];
    /* The path goes to Windows as UTF-16, so a folder name outside ASCII still opens; a path that
       does not convert is reported as ENAMETOOLONG. */
    if (!quarn_win_wide(path, wide, PATH_MAX)) {
        content->error = ENAMETOOLONG;
        return QUARN_READ_FAILED;
    }
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        content->error = quarn_win_errno(error);
        /* A missing file gets its own result, so a caller can tell "no mapping yet" from a failed
           read. */
        return content->error == ENOENT ? QUARN_READ_MISSING : QUARN_READ_FAILED;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        content->kind = "a folder";
        return QUARN_READ_NOT_PLAIN;
    }
    /* The share flags let other programs write, rename or delete the file while it is read here. */
    HANDLE file =
        CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        content->error = quarn_win_errno(GetLastError());
        return content->error == ENOENT ? QUARN_READ_MISSING : QUARN_READ_FAILED;
    }
    /* A device or a pipe behind the name is no mapping file and may block a read. */
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        content->kind = "not a plain file";
        return QUARN_READ_NOT_PLAIN;
    }
    /* One byte beyond the limit tells an overlong file from one that fits exactly; the last byte
       holds the NUL. */
    content->data = malloc(QUARN_MAPPING_FILE_MOST + 2);
    if (content->data == NULL) {
        CloseHandle(file);
        content->error = ENOMEM;
        return QUARN_READ_FAILED;
    }
    size_t length = 0;
    /* ReadFile may return fewer bytes than asked, so reads repeat until end of file (a read of 0)
       or until limit + 1 bytes are in. */
    while (length < QUARN_MAPPING_FILE_MOST + 1) {
        DWORD got = 0;
        if (!ReadFile(file, content->data + length, (DWORD)(QUARN_MAPPING_FILE_MOST + 1 - length),
                      &got, NULL)) {
            content->error = quarn_win_errno(GetLastError());
            CloseHandle(file);
            free(content->data);
            content->data = NULL;
            return QUARN_READ_FAILED;
        }
        if (got == 0)
            break;
        length += got;
    }
    CloseHandle(file);
    /* Only whole lines of an overlong file are kept: with a limit of 10 and a 15-byte file, 11
       bytes are read, length drops to 10 and then back to just after the last '\n' among them;
       with no '\n' at all, length becomes 0. */
    if (length > QUARN_MAPPING_FILE_MOST) {
        content->cut = 1;
        length = QUARN_MAPPING_FILE_MOST;
        while (length > 0 && content->data[length - 1] != '\n')
            --length;
    }
    content->data[length] = '\0';
    content->length = length;
    return QUARN_READ_OK;
}

int quarn_user_mapping_file(char *path, size_t size)
{
    wchar_t folder[PATH_MAX];
    DWORD length = GetEnvironmentVariableW(L"APPDATA", folder, PATH_MAX);
    /* GetEnvironmentVariableW returns 0 when APPDATA is unset and the size it needs when the
       buffer is too small, so a result of PATH_MAX or more means the value did not fit. */
    if (length == 0 || length >= PATH_MAX)
        return 0;
    char narrow[PATH_MAX];
    if (!quarn_win_narrow(folder, narrow, sizeof narrow))
        return 0;
    int written = snprintf(path, size, "%s\\quarn\\ports.conf", narrow);
    /* snprintf returns the length it wanted, so a result of size or more means the path was cut
       and is refused. */
    return written > 0 && (size_t)written < size;
}

/* The device comes from QUARN_COMn first, then the user's mapping file, then the default; variable
   and file are filled in any case so that a hint can name them. */
void quarn_find_device(unsigned port, int warn, struct quarn_mapping *mapping)
{
    snprintf(mapping->variable, sizeof mapping->variable, "QUARN_COM%u", port);
    if (!quarn_user_mapping_file(mapping->file, sizeof mapping->file))
        mapping->file[0] = '\0';

    /* The variable is read as UTF-16 so that any path survives, then kept as UTF-8. */
    wchar_t name[16];
    wchar_t value[PATH_MAX];
    swprintf(name, sizeof name / sizeof name[0], L"QUARN_COM%u", port);
    DWORD length = GetEnvironmentVariableW(name, value, PATH_MAX);
    mapping->device = mapping->found_device;
    /* A value that is too long or does not convert to UTF-8 is passed over, and the mapping file
       is tried. */
    if (length > 0 && length < PATH_MAX &&
        quarn_win_narrow(value, mapping->found_device, sizeof mapping->found_device)) {
        mapping->source = QUARN_SOURCE_ENVIRONMENT;
        return;
    }
    if (mapping->file[0] != '\0' &&
        quarn_find_in_file(mapping->file, port, warn, mapping->found_device,
                           sizeof mapping->found_device)) {
        mapping->source = QUARN_SOURCE_USER_FILE;
        return;
    }
    /* The device namespace reaches every COM port, COM10 and above included. */
    mapping->source = QUARN_SOURCE_DEFAULT;
    /* Port 12, for example, gives \\.\COM12. */
    snprintf(mapping->found_device, sizeof mapping->found_device, "\\\\.\\COM%u", port);
}
