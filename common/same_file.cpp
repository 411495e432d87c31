#include "common/same_file.hpp"

#include <algorithm>
#include <optional>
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

// Whether `names` holds another spelling of `name` that is its path, each
// held name and `name` resolved by `resolved` (a folder run's inputs are
// held resolved, its outputs by their last components). Every spelling
// hashes alike, so only `name`'s own bucket is looked at, and only a name
// that differs from it in case alone is asked of the system.
template <class Resolve>
bool holds_in_another_case(const NameSet& names, const Name& name, Resolve resolved) {
    if (names.bucket_count() == 0) {
        return false;
    }
    const std::size_t bucket = names.bucket(name);
    for (auto it = names.begin(bucket); it != names.end(bucket); ++it) {
        if (differ_only_in_case(*it, name) && one_entry(resolved(*it), resolved(name))) {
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

void add_input(RunFiles& run, platform::FileIdentity file, const Path& name) {
    insert(run.inputs, std::move(file), name);
    run.input_names.insert(resolved_name(run, name));
}

void add_converted(RunFiles& run, platform::FileIdentity file) {
    insert(run.converted, std::move(file));
    run.converted_names.insert(platform::split_name(run_state.output_file()).name.native());
}

bool converted_before(RunFiles& run, const platform::FileIdentity& file) {
    if (contains(run.converted, file)) {
        return true;
    }
    const platform::NameParts output = platform::split_name(run_state.output_file());
    if (run.converted_names.contains(output.name.native())) {
        return true;
    }
    // Another spelling of the name in the same folder, on a file system that
    // may give each spelling its own number.
    return holds_in_another_case(run.converted_names, output.name.native(), [&](const Name& name) {
        return platform::name_key(real_folder_of(run, output.folder), Path(name));
    });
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
    const Name output = resolved_name(*run, run_state.output_file());
    return run->input_names.contains(output) || contains(run->inputs, *seen.output, true) ||
           holds_in_another_case(run->input_names, output, [](const Name& name) { return name; });
}

}  // namespace palcrush
