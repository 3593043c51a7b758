/* Writing a port mapping file on Windows: folders, and replacing the file by a move. */
#include "quarn_mapping_store.h"

#include "quarn_win_text.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* No link is followed here: the write goes to path as given, with ENAMETOOLONG when path and its
   NUL do not fit in target. */
int quarn_store_target(const char *path, char *target, size_t size)
{
    return snprintf(target, size, "%s", path) < (int)size ? 0 : ENAMETOOLONG;
}

int quarn_store_folders(const char *path)
{
    wchar_t folder[PATH_MAX];
    /* The folder calls take wide names, so a path that cannot be turned into one within PATH_MAX
       counts as too long. */
    if (!quarn_win_wide(path, folder, PATH_MAX))
        return ENAMETOOLONG;
    /* Past a drive ("C:\") or a share's root, each separator ends a folder. */
    wchar_t *at = folder + quarn_win_root_length(folder);
    /* Each separator is cut to a NUL in turn, so CreateDirectoryW sees one ancestor at a time,
       then put back as it was. The part after the last separator is the file's name and is never
       made. */
    for (wchar_t *separator = wcspbrk(at, L"\\/"); separator != NULL;
         separator = wcspbrk(separator + 1, L"\\/")) {
        wchar_t kept = *separator;
        *separator = L'\0';
        /* A folder that exists, or that this user may not create, is passed over, and the walk
           goes on. */
        if (!CreateDirectoryW(folder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS &&
            GetLastError() != ERROR_ACCESS_DENIED)
            return quarn_win_errno(GetLastError());
        *separator = kept;
    }
    return 0;
}

int quarn_store_lock(const char *path, intptr_t *lock)
{
    wchar_t file[PATH_MAX];
    char narrow[PATH_MAX];
    if (snprintf(narrow, sizeof narrow, "%s.lock", path) >= (int)sizeof narrow ||
        !quarn_win_wide(narrow, file, PATH_MAX))
        return ENAMETOOLONG;
    /* OPEN_ALWAYS makes path.lock when it is missing. The share flags let other processes open it
       too, so they wait at LockFileEx rather than fail at the open. */
    HANDLE handle = CreateFileW(file, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return quarn_win_errno(GetLastError());
    /* waited counts 5 ms pauses, so giving up comes after about 1000 failed tries. */
    for (DWORD waited = 0;; waited += 5) {
        OVERLAPPED whole = {0};
        /* Every writer locks the same single byte at offset 0, which the zeroed OVERLAPPED gives. */
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &whole)) {
            *lock = (intptr_t)handle;
            return 0;
        }
        DWORD error = GetLastError();
        /* A lock still held once the wait is used up becomes EBUSY, as on POSIX. */
        if (error != ERROR_LOCK_VIOLATION || waited >= QUARN_STORE_LOCK_WAIT_MS) {
            CloseHandle(handle);
            return error == ERROR_LOCK_VIOLATION ? EBUSY : quarn_win_errno(error);
        }
        /* A short pause between tries: another write holds it for a few milliseconds. */
        Sleep(5);
    }
}

void quarn_store_unlock(intptr_t lock)
{
    /* Closing the last handle gives up the lock. */
    CloseHandle((HANDLE)lock);
}

int quarn_store_replace(const char *path, const char *data, size_t length, mode_t mode)
{
    (void)mode; /* Windows keeps a replaced file's rights through its folder's. */
    wchar_t wide[PATH_MAX];
    wchar_t temporary[PATH_MAX];
    /* The process id in the name, as in ports.conf.4120.new, keeps two writers off one temporary
       file. */
    if (!quarn_win_wide(path, wide, PATH_MAX) || swprintf(temporary, PATH_MAX, L"%ls.%lu.new", wide,
                                                          (unsigned long)GetCurrentProcessId()) < 0)
        return ENAMETOOLONG;
    HANDLE file =
        CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return quarn_win_errno(GetLastError());
    DWORD error = 0;
    while (length > 0 && error == 0) {
        DWORD written = 0;
        /* WriteFile takes a DWORD count, so a large length goes in 64 KiB pieces. */
        DWORD chunk = length > 65536 ? 65536 : (DWORD)length;
        if (!WriteFile(file, data, chunk, &written, NULL))
            error = GetLastError();
        data += written;
        length -= written;
    }
    if (error == 0 && !FlushFileBuffers(file))
        error = GetLastError();
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    /* The move puts the new file over path in one step. */
    if (error == 0 &&
        !MoveFileExW(temporary, wide, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    /* On any failure the temporary file is removed and path is left as it was. */
    if (error != 0) {
        DeleteFileW(temporary);
        return quarn_win_errno(error);
    }
    return 0;
}
