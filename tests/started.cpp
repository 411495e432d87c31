// Under Wine a test program now and then fails to start at all: it exits at
// once, before any of its code has run, and prints nothing. The runner tells
// that from a failing test by naming a file in PALCRUSH_STARTED, which the
// program creates as it starts; only a run that never got this far is tried
// again. Without the variable this does nothing.
#include <cstdio>
#include <cstdlib>

namespace {

const bool started = [] {
    const char* path = std::getenv("PALCRUSH_STARTED");
    if (path != nullptr && *path != '\0') {
        if (std::FILE* file = std::fopen(path, "w")) {
            (void)std::fclose(file);  // an empty file: its name is all it says
        }
    }
    return true;
}();

}  // namespace
