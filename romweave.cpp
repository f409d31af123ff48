// romweave: turns firmware images (Motorola S-records or Intel HEX) into one C source file with a
// table of images. The entry only brings the command line to the run in UTF-8.
#include "Run.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include "Platform.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments = utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return runRomweave(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    return runRomweave(argc, argv);
}
#endif
