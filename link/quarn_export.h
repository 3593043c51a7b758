/*
 * How libquarn marks the routines it exports: the only names visible outside
 * the library, on POSIX systems by default visibility, on Windows by the
 * DLL's export table.
 */
#ifndef QUARN_EXPORT_H
#define QUARN_EXPORT_H

#ifdef _WIN32
#define QUARN_EXPORT __declspec(dllexport)
#else
#define QUARN_EXPORT __attribute__((visibility("default")))
#endif

#endif /* QUARN_EXPORT_H */
