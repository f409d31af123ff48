// Messages on the error stream: failures always, progress lines unless the run is quiet.
#include "Messages.h"
#include "Platform.h"
#include "RunSettings.h"

#include <cstdarg>

// printf-style formats, which the compilers check through the declarations' attribute.
void report(const char* format, ...) { // NOLINT(cert-dcl50-cpp)
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(format, arguments);
    va_end(arguments);
}

void progress(const char* format, ...) { // NOLINT(cert-dcl50-cpp)
    if (runSettings.quiet) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(format, arguments);
    va_end(arguments);
}
