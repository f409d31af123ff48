// Windows directory search through the C runtime, which applies the system's own wildcard rules.
#include "DirectorySearch.h"

#include <direct.h>
#include <io.h>

#ifdef __MINGW32__
// The tool matches masks itself, so MinGW's start-up code must not expand wildcard arguments.
extern "C" {
int _dowildcard = 0;
}
#endif

bool openSearch(DirectorySearch& search, const std::string& mask) {
    _finddata_t entry{};
    search.handle = _findfirst(mask.c_str(), &entry);
    if (search.handle == -1) {
        return false;
    }
    search.firstPending = true;
    search.firstName = entry.name;
    return true;
}

bool nextMatch(DirectorySearch& search, std::string& name) {
    if (search.firstPending) {
        search.firstPending = false;
        name = search.firstName;
        return true;
    }
    _finddata_t entry{};
    if (_findnext(search.handle, &entry) != 0) {
        return false;
    }
    name = entry.name;
    return true;
}

void closeSearch(DirectorySearch& search) {
    if (search.handle != -1) {
        _findclose(search.handle);
        search.handle = -1;
    }
}

bool changeDirectory(const std::string& path) {
    return _chdir(path.c_str()) == 0;
}
