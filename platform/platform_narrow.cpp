// What the two seams whose file names are bytes share, POSIX and the
// portable one: the arguments as the C runtime passes them, names printed
// as their bytes, no wildcards of the tool's own (a shell expands them), and
// the person's language from the locale's settings in the environment.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"
#include "platform/seam.hpp"
#include "platform/text.hpp"

namespace palcrush::platform {

bool asks_for_help(const Path& argument) {
    return argument == "--help";
}

UserLocale user_locale() {
    const char* lc_all = std::getenv("LC_ALL");
    const char* lang = std::getenv("LANG");
    return {.japanese = locale_is_japanese(lc_all, std::getenv("LC_MESSAGES"), lang),
            .utf8 = locale_is_utf8(lc_all, std::getenv("LC_CTYPE"), lang)};
}

std::vector<Path> arguments(int argc, char** argv) {
    return narrow_arguments(argc, argv);
}

Expansion expand_argument(const Path& argument) {
    return {false, {argument}};
}

std::string path_for_pipe(const Path& path) {
    return path.string();
}

std::optional<std::string_view> path_bytes_for_pipe(const Path& path) {
    return std::string_view(path.native());
}

Path::string_type text_for_person(const char* utf8_text) {
    return utf8_text;
}

bool write_for_person(const Path::string_type& line) {
    return write_standard_output(line);
}

Path folder_as_resolved(const Path& folder) {
    return folder;  // a name's trailing dots and spaces are its own
}

Path verbatim(const Path& path) {
    return path;  // no name is a device's
}

NameParts split_name(const Path& path) {
    const std::string& text = path.native();
    const auto cut = text.find_last_of('/');
    if (cut == std::string::npos) {
        return {Path(), path};
    }
    return {Path(text.substr(0, cut + 1)), Path(text.substr(cut + 1))};
}

Path::string_type name_key(const Path& real, const Path& name) {
    std::string key = real.native();
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    if (key.empty() || key.back() != '/') {
        key += '/';
    }
    return key + name.native();
}

}  // namespace palcrush::platform
