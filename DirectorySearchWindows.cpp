// Windows directory search through the C runtime, which applies the system's own wildcard rules.
// The wide-character calls find and enter names outside the ANSI code page too.
#include "DirectorySearch.h"
#include "Platform.h"

#include <cerrno>
#include <direct.h>
#include <io.h>

#ifdef __MINGW32__
// The tool matches masks itself, so MinGW's start-up code must not expand wildcard arguments.
extern "C" {
int _dowildcard = 0;
}
#endif

bool openSearch(DirectorySearch& search, const std::string& mask) {
    _wfinddata_t entry{};
    search.listFailure.clear();
    search.handle = _wfindfirst(wideName(mask).c_str(), &entry);
    if (search.handle == -1) {
        // ENOENT is no match, whether of the pattern or of the directory; anything else is kept.
        if (errno != ENOENT) {
            search.listFailure = lastErrorText();
        }
        return false;
    }
    search.firstPending = true;
    search.firstName = utf8Name(entry.name);
    return true;
}

bool nextMatch(DirectorySearch& search, std::string& name) {
    if (search.firstPending) {
        search.firstPending = false;
        name = search.firstName;
        return true;
    }
    _wfinddata_t entry{};
    if (_wfindnext(search.handle, &entry) != 0) {
        return false;
    }
    name = utf8Name(entry.name);
    return true;
}

void closeSearch(DirectorySearch& search) {
    if (search.handle != -1) {
        _findclose(search.handle);
        search.handle = -1;
    }
}

bool changeDirectory(const std::string& path) {
    return _wchdir(wideName(path).c_str()) == 0;
}
