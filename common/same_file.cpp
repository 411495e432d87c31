#include "common/same_file.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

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

using Name = Path::string_type;

// A character in ASCII lower case.
Name::value_type folded(Name::value_type c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Name::value_type>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are two spellings of one name in two cases (ASCII
// letters), as a file system that ignores case takes them.
bool differ_only_in_case(const Name& a, const Name& b) {
    return a.size() == b.size() && a != b &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](auto x, auto y) { return folded(x) == folded(y); });
}

bool is_separator(Name::value_type c) {
    return c == '/' || c == Path::preferred_separator;
}

// Whether `a` and `b`, two resolved names (platform::name_key) that differ
// only in case, are one path. From the root on, each component that differs
// only in case leads to one entry unless the folder that holds it lists both
// spellings: a folder that tells case apart lists two names, one that
// ignores case lists its one file once. A folder that cannot be listed
// cannot tell, and counts as one entry.
bool one_entry(const Name& a, const Name& b) {
    for (std::size_t start = 0; start < a.size();) {
        std::size_t end = start;
        while (end < a.size() && !is_separator(a[end])) {
            ++end;
        }
        if (a.compare(start, end - start, b, start, end - start) != 0) {
            const Path folder = start == 0 ? Path(".") : Path(a.substr(0, start));
            const std::optional<bool> both = platform::lists_both(
                folder, Path(a.substr(start, end - start)), Path(b.substr(start, end - start)));
            if (both.value_or(false)) {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// `held`, a name as a NameSet holds it: resolved already (a folder run's
// inputs), or with `real_folder` the last component of a name in that folder
// (its converted outputs).
Name resolved_in(const Path* real_folder, const Name& held) {
    return real_folder != nullptr ? platform::name_key(*real_folder, Path(held)) : held;
}

// Whether `names` holds another spelling of `name` that is its path, each
// resolved as resolved_in resolves it. Every spelling hashes alike, so only
// `name`'s own bucket is looked at, and only a name that differs from it in
// case alone is asked of the system.
bool holds_in_another_case(const NameSet& names, const Name& name, const Path* real_folder) {
    if (names.bucket_count() == 0) {
        return false;
    }
    const std::size_t bucket = names.bucket(name);
    for (auto it = names.begin(bucket); it != names.end(bucket); ++it) {
        if (differ_only_in_case(*it, name) &&
            one_entry(resolved_in(real_folder, *it), resolved_in(real_folder, name))) {
            return true;
        }
    }
    return false;
}

// The real path of `folder`, a name's folder part, resolved once a run.
const Path& real_folder_of(RunFiles& run, const Path& folder) {
    auto found = run.real_folders.find(folder.native());
    if (found == run.real_folders.end()) {
        found = run.real_folders.emplace(folder.native(), platform::real_folder(folder)).first;
    }
    return found->second;
}

// `path`'s name with its folder part resolved (platform::name_key).
Name resolved_name(RunFiles& run, const Path& path) {
    const platform::NameParts parts = platform::split_name(path);
    return platform::name_key(real_folder_of(run, parts.folder), parts.name);
}

// Whether the two names are one path once the system has resolved them:
// then one file, whatever their identities say (a file system may number a
// file anew at every call, or each spelling of a name in another case).
bool one_path(const Path& a, const Path& b) {
    const platform::NameParts first = platform::split_name(a);
    const platform::NameParts second = platform::split_name(b);
    // Names whose last components differ, and not in case alone, are two
    // paths: nothing to resolve.
    const Name first_name = platform::name_key(Path(), first.name);
    const Name second_name = platform::name_key(Path(), second.name);
    if (first_name != second_name && !differ_only_in_case(first_name, second_name)) {
        return false;
    }
    const Name first_key = platform::name_key(platform::real_folder(first.folder), first.name);
    const Name second_key = platform::name_key(platform::real_folder(second.folder), second.name);
    return first_key == second_key ||
           (differ_only_in_case(first_key, second_key) && one_entry(first_key, second_key));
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

std::size_t FoldedHash::operator()(const Path::string_type& name) const noexcept {
    // FNV-1a over the characters in lower case, at the width of size_t.
    constexpr bool wide = sizeof(std::size_t) >= 8;
    constexpr auto basis = static_cast<std::size_t>(wide ? 14695981039346656037ULL : 2166136261U);
    constexpr auto prime = static_cast<std::size_t>(wide ? 1099511628211ULL : 16777619U);
    std::size_t hash = basis;
    for (const auto c : name) {
        hash = (hash ^ static_cast<std::size_t>(folded(c))) * prime;
    }
    return hash;
}

void add_input(RunFiles& run, const Path& name, const Path& output) {
    // Kept when the input's resolved name is its output's, or is in another
    // case only (a file system that ignores case may take it for that name).
    Name key = resolved_name(run, name);
    const Name output_key = resolved_name(run, output);
    if (key == output_key || differ_only_in_case(key, output_key)) {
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

bool shrink_shows_same_file(bool output_emptied, bool measured_afresh, bool input_now_empty) {
    // A size that may come from a cache counts only when it is 0.
    return output_emptied && (measured_afresh || input_now_empty);
}

bool output_is_an_input(const Path& input_name, const Path& output_name, const Seen& seen,
                        RunFiles* run) {
    if (seen.output == nullptr) {
        // Not writable, and perhaps the input itself.
        if (seen.input == nullptr) {
            return false;
        }
        const auto named = platform::file_identity(output_name);
        return named && platform::one_file(*seen.input, *named);
    }
    if (seen.input != nullptr && platform::one_file(*seen.input, *seen.output)) {
        return true;
    }
    if (seen.input_unanswered && !seen.output_created) {
        return true;  // an input that may be any file, and an output that was there
    }
    if (run == nullptr) {
        return seen.input != nullptr && one_path(input_name, output_name);
    }
    const Name output = resolved_name(*run, output_name);
    return run->input_names.contains(output) || contains(run->inputs, *seen.output, true) ||
           holds_in_another_case(run->input_names, output, nullptr) ||
           (!seen.output_created && may_be_unknown_input(*run, *seen.output));
}

bool converted_already(RunFiles& run, const Path& name, const platform::FileIdentity& output) {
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
    const platform::NameParts parts = platform::split_name(name);
    if (run.converted_names.contains(parts.name.native())) {
        return true;
    }
    // Another spelling of the name in the same folder, on a file system that
    // may give each spelling its own number.
    return holds_in_another_case(run.converted_names, parts.name.native(),
                                 &real_folder_of(run, parts.folder));
}

Converted record_converted(RunFiles& run, const Path& output_name, platform::FileIdentity output) {
    const auto [name, new_name] =
        run.converted_names.insert(platform::split_name(output_name).name.native());
    try {
        return {insert(run.converted, std::move(output)), name, new_name};
    } catch (const std::bad_alloc&) {
        if (new_name) {
            run.converted_names.erase(name);
        }
        throw;
    }
}

void forget_converted(RunFiles& run, const Converted& record) {
    run.converted.by_key.erase(record.identity);
    if (record.new_name) {
        run.converted_names.erase(record.name);
    }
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
