#include "common/same_file.hpp"

#include <new>
#include <utility>

#include "common/run_state.hpp"

namespace palcrush {

Record insert(FileSet& files, platform::FileIdentity file, const Path* name) {
    // Placed first under no key, then keyed by a view of its own identity's
    // key, now that the member stands where it stays.
    const Record placed = files.by_key.emplace(std::string_view(), Member{std::move(file), name});
    auto node = files.by_key.extract(placed);
    node.key() = node.mapped().identity.key;
    return files.by_key.insert(std::move(node));
}

bool contains(const FileSet& files, const platform::FileIdentity& file, bool as_named) {
    const auto [first, last] = files.by_key.equal_range(file.key);
    for (auto it = first; it != last; ++it) {
        if (!platform::one_file(it->second.identity, file)) {
            continue;
        }
        if (!as_named || it->second.name == nullptr) {
            return true;
        }
        bool unanswered = false;
        const auto now = platform::file_identity(*it->second.name, &unanswered);
        if (unanswered || (now && platform::one_file(*now, file))) {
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

// Whether `output`, a file that existed before this run opened it, may be
// one of the inputs whose identity was unknown, each asked again by name:
// one that answers now is known from then on; one the system still cannot
// answer for may be any file.
bool may_be_unknown_input(RunFiles& run, const platform::FileIdentity& output) {
    for (auto it = run.unknown.begin(); it != run.unknown.end();) {
        bool unanswered = false;
        std::optional<platform::FileIdentity> now = platform::file_identity(**it, &unanswered);
        if (unanswered) {
            return true;
        }
        if (!now) {
            ++it;  // no file by that name now; asked again at the next output
            continue;
        }
        const bool same = platform::one_file(*now, output);
        insert(run.inputs, std::move(*now), *it);
        it = run.unknown.erase(it);
        if (same) {
            return true;
        }
    }
    return false;
}

}  // namespace

void add_input(RunFiles& run, const Path& name, const Path& output) {
    Path::string_type key = resolved_name(run, name);
    if (key == resolved_name(run, output)) {
        run.input_names.insert(std::move(key));
    }
    bool unanswered = false;
    if (auto file = platform::file_identity(name, &unanswered)) {
        insert(run.inputs, std::move(*file), &name);
    } else if (unanswered) {
        run.unknown.push_back(&name);
    }
}

void opened_input(RunFiles& run, const Path& name, const platform::FileIdentity& file) {
    for (auto it = run.unknown.begin(); it != run.unknown.end(); ++it) {
        if ((*it)->native() == name.native()) {
            insert(run.inputs, file, *it);
            run.unknown.erase(it);
            return;
        }
    }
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
    if (seen.input_unanswered && !seen.output_created) {
        return true;  // an input that may be any file, and an output that was there
    }
    if (run == nullptr) {
        return seen.input != nullptr && one_path(run_state.input_file(), run_state.output_file());
    }
    return run->input_names.contains(resolved_name(*run, run_state.output_file())) ||
           contains(run->inputs, *seen.output, true) ||
           (!seen.output_created && may_be_unknown_input(*run, *seen.output));
}

bool converted_already(const RunFiles& run, const platform::FileIdentity& output) {
    if (contains(run.converted, output)) {
        return true;
    }
    for (const Member& written : run.unkeyed) {
        platform::FileIdentity by_path = written.identity;
        by_path.key = output.key;
        if (platform::one_file(by_path, output)) {
            return true;
        }
    }
    return false;
}

Record record_converted(RunFiles& run, platform::FileIdentity output) {
    return insert(run.converted, std::move(output));
}

void forget_converted(RunFiles& run, Record record) {
    run.converted.by_key.erase(record);
}

void make_room_for_unkeyed(RunFiles& run) {
    if (run.unkeyed.size() == run.unkeyed.capacity()) {
        run.unkeyed.reserve(run.unkeyed.size() + 1);
    }
}

void described_again(RunFiles& run, Record record, platform::FileIdentity* now) {
    auto node = run.converted.by_key.extract(record);
    if (now != nullptr) {
        node.mapped().identity = std::move(*now);
        node.key() = node.mapped().identity.key;
        try {
            // As many members as before: the set needs no more room.
            run.converted.by_key.insert(std::move(node));
            return;
        } catch (const std::bad_alloc&) {
            // The node is still held here; kept apart below.
        }
    }
    run.unkeyed.push_back(std::move(node.mapped()));
}

}  // namespace palcrush
