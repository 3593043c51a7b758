/* Conversions between Windows's terms and the library's: UTF-16 paths and error codes. */
#include "quarn_win_text.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Returns 1 only when the whole text, with its terminating null, converted; MB_ERR_INVALID_CHARS
   makes malformed UTF-8 fail and give 0. The count is clamped because the API takes an int. */
int quarn_win_wide(const char *text, wchar_t *wide, size_t count)
{
    if (count > INT_MAX)
        count = INT_MAX;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, (int)count) > 0;
}

int quarn_win_narrow(const wchar_t *wide, char *text, size_t size)
{
    if (size > INT_MAX)
        size = INT_MAX;
    /* Passing -1 as the length converts the terminating null too, so a nonzero result means text
       holds a whole string. */
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, (int)size, NULL, NULL) > 0;
}

static int is_separator(wchar_t character)
{
    return character == L'\\' || character == L'/';
}

/* Past count components from at, each with the separators after it. */
static const wchar_t *past_components(const wchar_t *at, int count)
{
    for (int i = 0; i < count; ++i) {
        while (*at != L'\0' && !is_separator(*at))
            ++at;
        while (is_separator(*at))
            ++at;
    }
    return at;
}

/* Example: for "\\?\UNC\server\share\dir" the prefix takes 4, "UNC\" takes 4, and the two
   components "server\" and "share\" take 13, so the result is 21 and points at "dir". */
size_t quarn_win_root_length(const wchar_t *path)
{
    const wchar_t *at = path;
    if (is_separator(at[0]) && is_separator(at[1])) {
        if ((at[2] == L'?' || at[2] == L'.') && is_separator(at[3])) {
            at += 4;
            /* The check is case-insensitive, so "unc" after the prefix also starts a share. */
            if (_wcsnicmp(at, L"UNC", 3) == 0 && is_separator(at[3]))
                at = past_components(at + 4, 2);
            else
                at = past_components(at, 1);
        } else {
            at = past_components(at + 2, 2);
        }
    } else {
        /* Checking at[0] first keeps at[1] from being read past the end of an empty path. */
        if (at[0] != L'\0' && at[1] == L':')
            at += 2;
        while (is_separator(*at))
            ++at;
    }
    return (size_t)(at - path);
}

const char *quarn_win_error_text(DWORD error, char *buffer, size_t size)
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  error, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buffer,
                                  size > MAXDWORD ? MAXDWORD : (DWORD)size, NULL);
    /* An error with no English text falls back to language 0, the system's own choice. */
    if (length == 0)
        length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                error, 0, buffer, size > MAXDWORD ? MAXDWORD : (DWORD)size, NULL);
    if (length == 0) {
        /* The fallback text is truncated to size, so the result is always null-terminated. */
        snprintf(buffer, size, "Windows error %lu", (unsigned long)error);
        return buffer;
    }
    /* The system's text ends in ".\r\n"; a message line has neither. */
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                          buffer[length - 1] == ' ' || buffer[length - 1] == '.'))
        buffer[--length] = '\0';
    /* Line breaks inside a multi-line message become spaces so the text stays on one line. */
    for (char *c = buffer; *c != '\0'; ++c)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    return buffer;
}

int quarn_win_errno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    /* Any code not listed maps to EIO. */
    default:
        return EIO;
    }
}
