// The platform seam on Windows. File names are UTF-16 throughout: the
// arguments come from the wide command line and every file is opened with
// the wide calls, so a name opens whatever the ANSI code page is.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/platform.hpp"
#include "platform/seam.hpp"

namespace palcrush::platform {

namespace {

// A handle closed when it goes out of scope, however the scope is left:
// running out of memory while it is open leaves nothing open.
using HeldHandle = std::unique_ptr<void, decltype(&CloseHandle)>;
using HeldSearch = std::unique_ptr<void, decltype(&FindClose)>;

}  // namespace

// The C runtime gives every process descriptors 0, 1 and 2, and a write to
// a pipe nobody reads or past a size limit fails without a signal: nothing
// to ready.
StartUp start_up() {
    return {};
}

bool asks_for_help(const Path& argument) {
    return argument == L"--help" || argument == L"/?";
}

UserLocale user_locale() {
    // The console's code page is 0 where there is no console.
    const UINT console = GetConsoleOutputCP();
    return {.japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE,
            .utf8 = GetACP() == CP_UTF8 || console == CP_UTF8,
            .console_code_page = console};
}

std::vector<Path> arguments(int argc, char** argv) {
    std::vector<Path> paths;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            paths.emplace_back(std::wstring(wide[i]));
        }
        LocalFree(wide);
        return paths;
    }
    // Without the wide command line, the narrow one is all there is.
    return narrow_arguments(argc, argv);
}

std::FILE* open_for_reading(const Path& path) {
    if (call_fails(Call::open)) {
        return nullptr;
    }
    return count_open(::_wfopen(path.c_str(), L"rb"));
}

namespace {

bool is_link(const Path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::FILE* open_for_writing(const Path& path, unsigned /*permissions*/, bool* created) {
    if (call_fails(Call::open)) {
        return nullptr;
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool made = false;
    for (OutputTries tries;;) {
        const bool creating = creates(tries);
        made = creating;
        handle = CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr,
                             creating ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A new file that fails because one is there fails for good where
        // that is a symbolic link that leads nowhere.
        if (handle != INVALID_HANDLE_VALUE ||
            !try_again(tries, creating ? GetLastError() == ERROR_FILE_EXISTS && !is_link(path)
                                       : GetLastError() == ERROR_FILE_NOT_FOUND)) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    if (created != nullptr) {
        *created = made;
    }
    // Waits while another run writes this file; writes through this handle
    // stay allowed. A file system without locks writes without one.
    OVERLAPPED whole{};
    LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, "wb");  // never truncates
    if (stream == nullptr) {
        ::_close(fd);
    }
    return count_open(stream);
}

namespace {

// Whether the error of a question that failed found that nothing has the
// name (no such file or folder, a name the system cannot take), rather than
// failing to say.
bool names_nothing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
           error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_DIRECTORY ||
           error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
           error == ERROR_BAD_NET_NAME;
}

// Tells `unanswered`, where given, whether the question just failed with no
// answer, or `answered`.
void tell(bool* unanswered, bool answered) {
    if (unanswered != nullptr) {
        *unanswered = !answered && !names_nothing(GetLastError());
    }
}

}  // namespace

bool is_folder(const Path& path, bool* unanswered) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    tell(unanswered, attributes != INVALID_FILE_ATTRIBUTES);
    if (attributes != INVALID_FILE_ATTRIBUTES || unanswered == nullptr || !*unanswered) {
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    // A device (NUL, CON) has no attributes to give: the file opened with no
    // access rights tells what it is.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    tell(unanswered, handle != INVALID_HANDLE_VALUE);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const HeldHandle held(handle, &CloseHandle);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        return false;  // no folder
    }
    BY_HANDLE_FILE_INFORMATION info;
    *unanswered = GetFileInformationByHandle(handle, &info) == 0;
    return !*unanswered && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

template <typename T>
void append_bytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The identity of the file `handle` is open on. The key is the file ID, the
// 128-bit one (FileIdInfo) where the system has it: on ReFS the 64-bit index
// is not all of it. An ID is unique within its volume only, and one file
// system can be reached under two drive letters that report two serials for
// it (Wine gives each drive letter its own), so the serial is the `volume`,
// and the size and the creation and last-write times the `stamp`: equal IDs
// are one file when the serials agree and are known, or else when the stamps
// do, which a copy's new creation time makes all but impossible for two
// files. `info` takes what the system said of the file.
std::optional<FileIdentity> handle_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    FileIdentity identity;
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
        append_bytes(identity.key, id.FileId);
        append_bytes(identity.volume, id.VolumeSerialNumber);
    } else {
        append_bytes(identity.key, info.nFileIndexHigh);
        append_bytes(identity.key, info.nFileIndexLow);
        append_bytes(identity.volume, info.dwVolumeSerialNumber);
    }
    append_bytes(identity.stamp, info.nFileSizeHigh);
    append_bytes(identity.stamp, info.nFileSizeLow);
    append_bytes(identity.stamp, info.ftCreationTime);
    append_bytes(identity.stamp, info.ftLastWriteTime);
    return identity;
}

// A FILETIME, in 100-nanosecond units since 1601, as a ChangeTime.
ChangeTime change_time(const FILETIME& time) {
    const std::uint64_t ticks = std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
    return {.seconds = static_cast<std::int64_t>(ticks / 10000000),
            .nanoseconds = static_cast<std::int64_t>(ticks % 10000000 * 100)};
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
}

}  // namespace

std::optional<FileIdentity> file_identity(const Path& path, bool* unanswered) {
    if (call_fails(Call::look_up)) {
        if (unanswered != nullptr) {
            *unanswered = true;
        }
        return std::nullopt;
    }
    // Opening with no access rights is enough to ask, and never conflicts
    // with other openers; a folder opens too.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    tell(unanswered, handle != INVALID_HANDLE_VALUE);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const HeldHandle held(handle, &CloseHandle);
    BY_HANDLE_FILE_INFORMATION info;
    std::optional<FileIdentity> identity = handle_identity(handle, info);
    if (!identity && unanswered != nullptr) {
        *unanswered = true;  // the file is there, but which it is nobody said
    }
    return identity;
}

std::optional<FileFacts> describe(std::FILE* open, const Path& /*path*/) {
    if (call_fails(Call::identify)) {
        return std::nullopt;
    }
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(open)));
    if (GetFileType(handle) == FILE_TYPE_CHAR) {
        // A character device (NUL, a console, a serial port) has no file ID
        // to tell, and is no file that an input can be: it is written as it
        // is, never emptied, and its identity is one of its own that matches
        // no other, the same device opened again included.
        static std::uint64_t devices = 0;
        FileFacts device{.identity = {.key = "character device"}};
        append_bytes(device.identity.key, ++devices);
        return device;
    }
    BY_HANDLE_FILE_INFORMATION info;
    std::optional<FileIdentity> identity = handle_identity(handle, info);
    if (!identity) {
        return std::nullopt;
    }
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return FileFacts{
        .identity = std::move(*identity),
        .regular = !folder && GetFileType(handle) == FILE_TYPE_DISK,
        .folder = folder,
        .size = size_of(info),
        .changed = change_time(info.ftLastWriteTime),
    };
}

bool unchanged_since(std::FILE* open, const Path& /*path*/, const FileFacts& before) {
    // One call of the open file, which gives its size and last write time
    // together: the system's change time would take a second.
    if (call_fails(Call::measure)) {
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(open)));
    BY_HANDLE_FILE_INFORMATION info;
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0 &&
           size_of(info) == before.size && change_time(info.ftLastWriteTime) == before.changed;
}

bool truncate_to_empty(std::FILE* output, const Path& /*path*/) {
    return !call_fails(Call::write) && ::_chsize_s(::_fileno(output), 0) == 0;
}

Expansion expand_argument(const Path& argument) {
    const std::wstring& text = argument.native();
    // Only a '*' or '?' in the name, the last component, makes a pattern, so
    // the '?' of a \\?\ or \??\ prefix never does. Its folder part, as
    // written, is everything before the name: up to the last separator, or
    // a drive's colon.
    const auto cut = text.find_last_of(L"\\/:");
    const std::size_t name = cut == std::wstring::npos ? 0 : cut + 1;
    if (text.find_first_of(L"*?", name) == std::wstring::npos) {
        return {false, {argument}};
    }
    const std::wstring folder = text.substr(0, name);
    Expansion expansion{true, {}};
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW(text.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return expansion;
    }
    std::vector<std::wstring> names;
    {
        const HeldSearch held(search, &FindClose);
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.emplace_back(found.cFileName);
            }
        } while (FindNextFileW(search, &found) != 0);
    }
    // Ordinal order: by UTF-16 code units, as the system compares names
    // without regard to any language.
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        expansion.paths.emplace_back(folder + name);
        expansion.open_paths.push_back(verbatim(expansion.paths.back()));
    }
    return expansion;
}

std::int64_t file_length(std::FILE* stream) {
    if (::_fseeki64(stream, 0, SEEK_END) != 0) {
        return -1;
    }
    const std::int64_t length = ::_ftelli64(stream);
    if (length < 0 || ::_fseeki64(stream, 0, SEEK_SET) != 0) {
        return -1;
    }
    return length;
}

bool seek_to(std::FILE* stream, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           ::_fseeki64(stream, static_cast<std::int64_t>(offset), SEEK_SET) == 0;
}

bool output_is_a_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool output_is_for_a_person() {
    return output_is_a_terminal();  // a console shows Unicode, whatever its code page
}

std::optional<std::string_view> path_bytes_for_pipe(const Path& /*path*/) {
    return std::nullopt;  // UTF-16: path_for_pipe converts it
}

std::string path_for_pipe(const Path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) {
        return {};
    }
    // No best fit: a character that code page 932 cannot hold becomes '?',
    // never a look-alike that could name another file ('u' for 'ü', '\' for
    // '¥').
    constexpr DWORD exact = WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    const int length = static_cast<int>(wide.size());
    const int needed =
        WideCharToMultiByte(932, exact, wide.data(), length, nullptr, 0, nullptr, &defaulted);
    if (needed > 0 && !defaulted) {
        std::string bytes(static_cast<std::size_t>(needed), '\0');
        if (WideCharToMultiByte(932, exact, wide.data(), length, bytes.data(), needed, nullptr,
                                nullptr) == needed) {
            return bytes;
        }
    }
    // Some characters do not fit: one at a time, so that each, a surrogate
    // pair included, becomes one '?'.
    std::string bytes;
    for (std::size_t at = 0; at < wide.size();) {
        const int units =
            IS_HIGH_SURROGATE(wide[at]) && at + 1 < wide.size() && IS_LOW_SURROGATE(wide[at + 1])
                ? 2
                : 1;
        char character[8];
        BOOL unheld = FALSE;
        const int got = WideCharToMultiByte(932, exact, wide.data() + at, units, character,
                                            sizeof character, nullptr, &unheld);
        if (got > 0 && !unheld) {
            bytes.append(character, static_cast<std::size_t>(got));
        } else {
            bytes += '?';
        }
        at += static_cast<std::size_t>(units);
    }
    return bytes;
}

namespace {

std::wstring widen(const char* utf8) {
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), needed);
    wide.pop_back();  // the terminating zero
    return wide;
}

}  // namespace

Path::string_type text_for_person(const char* utf8_text) {
    const std::wstring line = widen(utf8_text);
    // A console takes the line as it is given, so the line feed becomes CR LF
    // here, as text mode does for a pipe.
    std::wstring crlf;
    for (const wchar_t c : line) {
        if (c == L'\n') {
            crlf += L'\r';
        }
        crlf += c;
    }
    return crlf;
}

bool write_for_person(const Path::string_type& line) {
    if (call_fails(Call::print)) {
        return false;
    }
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    return WriteConsoleW(console, line.data(), static_cast<DWORD>(line.size()), &written,
                         nullptr) != 0 &&
           written == line.size();
}

Path folder_as_resolved(const Path& folder) {
    std::wstring text = folder.native();
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\??\\")) {
        return folder;  // taken as given, by the system too
    }
    const auto cut = text.find_last_of(L"\\/:");
    const std::size_t name = cut == std::wstring::npos ? 0 : cut + 1;
    if (text.find_first_not_of(L'.', name) == std::wstring::npos) {
        return folder;  // "." or "..", or a separator or a drive at the end
    }
    const auto last = text.find_last_not_of(L". ");
    text.erase(last == std::wstring::npos || last < name ? name : last + 1);
    return Path(std::move(text));
}

NameParts split_name(const Path& path) {
    // The full path first: the system's own rules drop "." and "..", make
    // '/' a separator and take a relative name from the current folder,
    // so that the folder part and the name are split as it splits them.
    const std::wstring& given = path.native();
    std::wstring text = given;
    if (const DWORD needed = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr); needed != 0) {
        std::wstring full(needed, L'\0');
        const DWORD got = GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
        if (got != 0 && got < needed) {
            full.resize(got);
            text = std::move(full);
        }
    }
    const auto cut = text.find_last_of(L"\\/:");
    if (cut == std::wstring::npos) {
        return {Path(), Path(text)};
    }
    return {Path(text.substr(0, cut + 1)), Path(text.substr(cut + 1))};
}

Path real_folder(const Path& folder) {
    const Path asked = folder.empty() ? Path(L".") : folder;
    // The folder's final path, as the system reaches it: its links and short
    // names resolved, under the drive letter (\\?\C:\...).
    HANDLE handle =
        CreateFileW(asked.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        std::wstring final;
        DWORD got = 0;
        {
            const HeldHandle held(handle, &CloseHandle);
            final.assign(MAX_PATH, L'\0');
            got = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                            VOLUME_NAME_DOS);
            if (got >= final.size()) {
                final.assign(got, L'\0');
                got = GetFinalPathNameByHandleW(handle, final.data(),
                                                static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
            }
        }
        if (got != 0 && got < final.size()) {
            final.resize(got);
            return Path(std::move(final));
        }
    }
    return asked;  // already full, from split_name
}

Path::string_type name_key(const Path& real, const Path& name) {
    std::wstring key = real.native();
    // \\?\C:\x and C:\x are one folder.
    if (key.starts_with(L"\\\\?\\") || key.starts_with(L"\\??\\")) {
        key.erase(0, 4);
        if (key.starts_with(L"UNC\\")) {
            key.replace(0, 3, L"\\");
        }
    }
    while (!key.empty() && (key.back() == L'\\' || key.back() == L'/')) {
        key.pop_back();
    }
    key += L'\\';
    // The dots and spaces the system drops at a name's end.
    std::wstring last = name.native();
    last.erase(
        last.find_last_not_of(L". ") == std::wstring::npos ? 0 : last.find_last_not_of(L". ") + 1);
    key += last;
    // One case, as the file systems compare names: a key that folds two
    // names together only costs a refused conversion.
    for (auto& c : key) {
        c = c == L'/' ? L'\\' : c;
    }
    const int length = static_cast<int>(key.size());
    std::wstring upper(key.size(), L'\0');
    if (length > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data(), length,
                                    upper.data(), length, nullptr, nullptr, 0) == length) {
        return upper;
    }
    return key;
}

std::optional<std::uint64_t> size_now(std::FILE* open) {
    if (call_fails(Call::measure)) {
        return std::nullopt;
    }
    // Asked of the open file; the system has no way to make a file server
    // answer afresh rather than from what it cached.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(open)));
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || GetFileSizeEx(handle, &size) == 0 || size.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

Path verbatim(const Path& path) {
    const std::wstring& text = path.native();
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\??\\")) {
        return path;
    }
    // The folder part made full, and the name kept exactly: the full path of
    // the name itself would be the device's (\\.\nul) or lose its dots.
    const auto cut = text.find_last_of(L"\\/:");
    const std::size_t name = cut == std::wstring::npos ? 0 : cut + 1;
    const std::wstring folder = name == 0 ? std::wstring(L".") : text.substr(0, name);
    const DWORD needed = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;  // the system cannot say: the name as it is
    }
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(folder.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed) {
        return path;
    }
    full.resize(got);
    if (!full.ends_with(L'\\')) {
        full += L'\\';
    }
    full += text.substr(name);
    // A device path (\\.\C:\dir\, and \\?\C:\dir\ as the system makes
    // //?/C:/dir/ full) is full after its prefix already: the same path taken
    // as given is \\?\ and that rest. Only a UNC path takes \\?\UNC\.
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) {
        return Path(L"\\\\?\\" + full.substr(4));
    }
    // A UNC path \\server\share becomes \\?\UNC\server\share.
    if (full.starts_with(L"\\\\")) {
        return Path(L"\\\\?\\UNC\\" + full.substr(2));
    }
    return Path(L"\\\\?\\" + full);
}

}  // namespace palcrush::platform
