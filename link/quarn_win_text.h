/*
 * Text helpers of libquarn's Windows part: paths as UTF-8 inside the library
 * and as UTF-16 for Windows's calls, where a path's root ends, and Windows's
 * error codes as words and as the errno values that the shared code reports.
 */
#ifndef QUARN_WIN_TEXT_H
#define QUARN_WIN_TEXT_H

#include <stddef.h>
#include <windows.h>

/* Converts UTF-8 text to UTF-16 in wide (count characters). Returns 1, or 0 when it does not fit.
 */
int quarn_win_wide(const char *text, wchar_t *wide, size_t count);

/* Converts UTF-16 text to UTF-8 in text (size bytes). Returns 1, or 0 when it does not fit. */
int quarn_win_narrow(const wchar_t *wide, char *text, size_t size);

/*
 * How many characters of path its root takes, which no folder can be made
 * of: a drive ("C:\"), a share ("\\server\share\", which is where a
 * redirected %APPDATA% lives), either behind the long-path prefix
 * ("\\?\C:\", "\\?\UNC\server\share\"), or the separators that begin
 * a path from the current drive's root.
 */
size_t quarn_win_root_length(const wchar_t *path);

/* Windows's own words for an error code, on one line. Returns buffer. */
const char *quarn_win_error_text(DWORD error, char *buffer, size_t size);

/* The errno value nearest to a Windows error code, for the shared messages. */
int quarn_win_errno(DWORD error);

#endif /* QUARN_WIN_TEXT_H */
