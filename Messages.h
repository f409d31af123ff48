// Messages on the error stream: failures always, progress lines unless the caller asked for quiet.
#ifndef ROMWEAVE_MESSAGES_H
#define ROMWEAVE_MESSAGES_H

#if defined(__GNUC__)
#define ROMWEAVE_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define ROMWEAVE_PRINTF_FORMAT
#endif

// A failure or another message that is always written.
void report(const char* format, ...) ROMWEAVE_PRINTF_FORMAT;
// A progress line ("Producing output file", "Processing input file", ...), unless the run is quiet.
void progress(const char* format, ...) ROMWEAVE_PRINTF_FORMAT;

#endif
