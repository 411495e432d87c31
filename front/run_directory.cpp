#include "front/run_directory.hpp"

#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/messages.hpp"
#include "front/run_conversion.hpp"
#include "platform/platform.hpp"

namespace palcrush {

Path output_in(const Path& directory, const Path& input) {
    Path::string_type path = directory.native();
    // '/' separates on every system, the system's own separator ('\' on
    // Windows) too. A bare drive ("D:", the current folder of drive D) takes
    // the name as it is: "D:a.bmp".
    const bool bare_drive = directory.has_root_name() && !directory.has_root_directory() &&
                            !directory.has_relative_path();
    if (!bare_drive &&
        (path.empty() || (path.back() != '/' && path.back() != Path::preferred_separator))) {
        path += Path::preferred_separator;
    }
    path += input.filename().native();
    return Path(std::move(path));
}

namespace {

// A set of files, by their identities (platform::file_identity), found by
// their keys: those with the key of the one asked about are compared with
// it. Each keeps the name it was taken by, to be asked again.
struct Member {
    platform::FileIdentity identity;
    Path name;
};

struct FileSet {
    std::unordered_multimap<std::string, Member> by_key;
};

void insert(FileSet& files, platform::FileIdentity file, Path name = {}) {
    std::string key = file.key;
    files.by_key.emplace(std::move(key), Member{std::move(file), std::move(name)});
}

// Whether `file` is one of `files`. With `as_named`, a member counts only
// while its name still names that file: a file deleted since it was taken
// may have given its number to a new one.
bool contains(const FileSet& files, const platform::FileIdentity& file, bool as_named = false) {
    const auto [first, last] = files.by_key.equal_range(file.key);
    for (auto it = first; it != last; ++it) {
        if (!platform::one_file(it->second.identity, file)) {
            continue;
        }
        if (!as_named) {
            return true;
        }
        const auto now = platform::file_identity(it->second.name);
        if (now && platform::one_file(*now, file)) {
            return true;
        }
    }
    return false;
}

// What the run checks before it empties each output, and keeps up to date:
// every input of the run, taken at its start, by identity and by its name
// resolved, and every output it has converted so far. An output this run
// only created empty (for a missing or refused input) may still take a later
// input of its name.
struct Guard {
    FileSet inputs;
    std::unordered_set<Path::string_type> input_names;
    FileSet converted;
    // The real paths of the folder parts met so far, each resolved once.
    std::unordered_map<Path::string_type, Path> real_folders;
};

// `path`'s name with its folder part resolved (platform::name_key).
Path::string_type resolved_name(Guard& guard, const Path& path) {
    const platform::NameParts parts = platform::split_name(path);
    auto found = guard.real_folders.find(parts.folder.native());
    if (found == guard.real_folders.end()) {
        found =
            guard.real_folders.emplace(parts.folder.native(), platform::real_folder(parts.folder))
                .first;
    }
    return platform::name_key(found->second, parts.name);
}

Refusal refusal_of(Guard& guard, const platform::FileIdentity& output, const Path& name) {
    if (guard.input_names.contains(resolved_name(guard, name)) ||
        contains(guard.inputs, output, true)) {
        return Refusal::same_file;
    }
    if (contains(guard.converted, output)) {
        // Two inputs of one name: the first one's conversion stays.
        return Refusal::cannot_write;
    }
    return Refusal::none;
}

// Whether the input names no file to convert but a folder: a name that ends
// in a separator, or in "." or "..", whose output would be the folder itself.
bool names_a_folder(const Input& input) {
    const Path last = input.path.filename();
    return last.empty() || last == "." || last == ".." || platform::is_folder(input.file());
}

// One input's run. Out of memory, it gets the read line (if even that can be
// printed) and the run goes on with the next.
int run_one(const Input& input, Guard& guard) {
    try {
        if (input.unmatched_pattern) {
            messages::print(messages::not_found, input.path);
            return -1;
        }
        if (names_a_folder(input)) {
            // No image: nothing is created for it.
            messages::print(messages::cannot_read, input.path);
            return -1;
        }
        // The conversion's two steps, with the guard between them: the
        // output, open and compared with its input, is compared with the
        // run's other files before it is emptied.
        OpenedFiles files;
        std::optional<platform::FileIdentity> written;
        int status = open_files(files);
        if (status == 0) {
            const Refusal refusal =
                refusal_of(guard, files.output.identity, run_state.output_file());
            status = refusal == Refusal::none ? write_output(files, &written) : refuse(refusal);
        }
        close_files();
        if (written) {
            insert(guard.converted, std::move(*written));
        }
        return status;
    } catch (const std::bad_alloc&) {
        close_files();
        try {
            messages::print(messages::cannot_read, input.path);
        } catch (const std::bad_alloc&) {
            run_state.message_lost = true;
        }
        return -1;
    }
}

}  // namespace

int run_into_directory(const std::vector<Input>& inputs, const Path& given) {
    // The outputs go into the folder as the system resolves its name.
    const Path directory = platform::folder_as_resolved(given);
    // The inputs' identities are taken before anything is written, so that
    // no output of the run can be any of them.
    Guard guard;
    for (const Input& input : inputs) {
        if (!input.unmatched_pattern) {
            if (auto id = platform::file_identity(input.file())) {
                insert(guard.inputs, std::move(*id), input.file());
                guard.input_names.insert(resolved_name(guard, input.file()));
            }
        }
    }
    int status = 0;
    for (const Input& input : inputs) {
        int result = -1;
        try {
            // What a pattern matched is opened by its verbatim name, and so is
            // its output, which takes the same last component.
            Path output = output_in(directory, input.path);
            Path output_open = input.open_path.empty() ? Path() : platform::verbatim(output);
            start_input(input.path, std::move(output), true, input.open_path,
                        std::move(output_open));
            result = run_one(input, guard);
        } catch (const std::bad_alloc&) {
            // Not even its paths could be held: nothing was opened for it.
            try {
                messages::print(messages::cannot_read, input.path);
            } catch (const std::bad_alloc&) {
                run_state.message_lost = true;
            }
        }
        if (result != 0) {
            status = -1;
        }
    }
    run_state.prefix_lines = false;
    return status;
}

}  // namespace palcrush
