#include "common/same_file.hpp"

#include <utility>

#include "common/run_state.hpp"

namespace palcrush {

void insert(FileSet& files, platform::FileIdentity file, Path name) {
    std::string key = file.key;
    files.by_key.emplace(std::move(key), Member{std::move(file), std::move(name)});
}

bool contains(const FileSet& files, const platform::FileIdentity& file, bool as_named) {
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

namespace {

// `path`'s name with its folder part resolved (platform::name_key).
Path::string_type resolved_name(RunFiles& run, const Path& path) {
    const platform::NameParts parts = platform::split_name(path);
    auto found = run.real_folders.find(parts.folder.native());
    if (found == run.real_folders.end()) {
        found = run.real_folders.emplace(parts.folder.native(), platform::real_folder(parts.folder))
                    .first;
    }
    return platform::name_key(found->second, parts.name);
}

// Whether the two names are one path once the system has resolved them:
// then one file, whatever their identities say (a file system may number a
// file anew at every call).
bool one_path(const Path& a, const Path& b) {
    const platform::NameParts first = platform::split_name(a);
    const platform::NameParts second = platform::split_name(b);
    // Names whose last components differ are two paths: nothing to resolve.
    if (platform::name_key(Path(), first.name) != platform::name_key(Path(), second.name)) {
        return false;
    }
    return platform::name_key(platform::real_folder(first.folder), first.name) ==
           platform::name_key(platform::real_folder(second.folder), second.name);
}

}  // namespace

void add_input(RunFiles& run, platform::FileIdentity file, const Path& name) {
    insert(run.inputs, std::move(file), name);
    run.input_names.insert(resolved_name(run, name));
}

bool same_file(const Seen& seen, RunFiles* run) {
    if (seen.input_shrank) {
        // Shrunk since it was opened, while the run emptied an output: that
        // output, under a name the system showed as another file. A size
        // that may come from a cache counts only when it is 0.
        return seen.output_emptied && (seen.measured_afresh || seen.input_now_empty);
    }
    if (seen.output == nullptr) {
        // Not writable, and perhaps the input itself.
        if (seen.input == nullptr) {
            return false;
        }
        const auto named = platform::file_identity(run_state.output_file());
        return named && platform::one_file(*seen.input, *named);
    }
    if (seen.input != nullptr && platform::one_file(*seen.input, *seen.output)) {
        return true;
    }
    if (run == nullptr) {
        return seen.input != nullptr && one_path(run_state.input_file(), run_state.output_file());
    }
    return run->input_names.contains(resolved_name(*run, run_state.output_file())) ||
           contains(run->inputs, *seen.output, true);
}

}  // namespace palcrush
