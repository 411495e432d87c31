// palcrush: writes a copy of a palette BMP whose colour table keeps only the
// high four bits of every blue, green and red byte.
//
//   palcrush [--] INPUT OUTPUT
//   palcrush [--] INPUT... FOLDER
//   palcrush --help | --version
//
// Exit status: 0 when converted or refused as not a BMP or not 256 colours,
// -1 when a file cannot be opened, read, written or closed, when input and
// output are the same file, when a message cannot be printed (for any of
// the inputs, with a folder), when the process cannot be readied (SIGPIPE or
// SIGXFSZ cannot be set to be ignored, or a closed standard descriptor cannot
// be filled; then silently, with no file yet to name) and when memory runs
// out; 1 after a wrong number of arguments. --help and --version end with 0
// once printed; the help is in Japanese or English, as the locale asks.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "front/run_conversion.hpp"
#include "front/run_folder.hpp"
#include "platform/platform.hpp"

namespace {

int usage() {
    using namespace palcrush;
    messages::print(messages::bad_arguments);
    messages::print(messages::usage);
    return 1;
}

// The tool's name and version, from the build.
constexpr palcrush::messages::Message version{"palcrush " PALCRUSH_VERSION "\n",
                                              "palcrush " PALCRUSH_VERSION "\n"};

// The language and encoding the help is written in for the person who
// asked. A terminal or console that reads UTF-8 (or Unicode) is given the
// Japanese text as every message is, whichever of the two Japanese forms
// this is.
enum class Help {
    english,        // in English, which is ASCII: the same bytes everywhere
    japanese,       // in Japanese, Shift_JIS on a pipe or in a file, as the messages are
    japanese_utf8,  // in Japanese, UTF-8 on a pipe or in a file too
};

// Japanese for a person whose locale or display language is Japanese, and
// for a console set to code page 932, a Japanese system's whatever language
// the user chose for the display; in UTF-8 where the character set is.
Help help_language() {
    const palcrush::platform::UserLocale locale = palcrush::platform::user_locale();
    if (!locale.japanese && locale.console_code_page != 932) {
        return Help::english;
    }
    return locale.utf8 ? Help::japanese_utf8 : Help::japanese;
}

// A line of the help as the person who asked reads it: the Japanese line,
// given in UTF-8 on a pipe too where the locale reads UTF-8, or the English
// one. No script compares these lines, unlike the fixed messages, whose
// bytes on a pipe never change.
palcrush::messages::Message help_line(Help help, const palcrush::messages::Message& japanese,
                                      const palcrush::messages::Message& english) {
    switch (help) {
        case Help::japanese_utf8:
            return {japanese.utf8, japanese.utf8};
        case Help::japanese:
            return japanese;
        case Help::english:
            break;
    }
    return english;
}

// Prints the help or the version when `argument` asks for it, and says
// whether it did: each, as the only argument, ends the run; anywhere else
// they are file names like any other. The version is ASCII, the same in
// every language.
bool answer_help_or_version(const palcrush::Path& argument) {
    using namespace palcrush;
    if (platform::asks_for_help(argument)) {
        const Help help = help_language();
        messages::print(help_line(help, messages::usage, messages::usage_in_english));
        messages::print(help_line(help, messages::folder_usage, messages::folder_usage_in_english));
        messages::print(help_line(help, messages::about, messages::about_in_english));
        return true;
    }
    if (argument == "--version") {
        messages::print(version);
        return true;
    }
    return false;
}

// The first `count` arguments, each named in its read line: out of memory
// before any input's run began, none is converted.
int name_inputs(const std::vector<palcrush::Path>& arguments, std::size_t count) {
    using namespace palcrush;
    for (std::size_t i = 0; i < count; ++i) {
        messages::print(messages::cannot_read, arguments[i]);
    }
    return -1;
}

// The inputs as given, after any wildcard was expanded.
std::vector<palcrush::Input> expanded(const std::vector<palcrush::Path>& arguments) {
    using namespace palcrush;
    std::vector<Input> inputs;
    inputs.reserve(arguments.size());
    for (const Path& argument : arguments) {
        platform::Expansion expansion = platform::expand_argument(argument);
        if (expansion.pattern && expansion.paths.empty()) {
            inputs.push_back({.path = argument, .unmatched_pattern = true});
        }
        for (std::size_t i = 0; i < expansion.paths.size(); ++i) {
            inputs.push_back({.path = std::move(expansion.paths[i]),
                              .open_path = i < expansion.open_paths.size()
                                               ? std::move(expansion.open_paths[i])
                                               : Path()});
        }
    }
    return inputs;
}

// The whole run: the exit status.
int run(int argc, char** argv) {
    using namespace palcrush;
    const platform::StartUp start = platform::start_up();
    if (!start.ready) {
        // A write to a closed pipe could end the process part way, or a
        // standard descriptor is closed and cannot be filled (any file opened
        // now could take its number and receive the messages): nothing is
        // touched, and no line names a file, as there is none yet.
        return -1;
    }
    // With standard output closed no message reaches anyone: each one is
    // lost, and a refusal then fails the run.
    run_state.messages_unseen = start.output_closed;
    std::vector<Path> arguments = platform::arguments(argc, argv);
    // A first argument "--" ends the options, as POSIX utilities take it:
    // what follows are names, "--help" and "--version" included.
    const bool options_ended = !arguments.empty() && arguments.front() == "--";
    if (options_ended) {
        arguments.erase(arguments.begin());
    }
    if (!options_ended && arguments.size() == 1 && answer_help_or_version(arguments.front())) {
        return run_state.message_lost ? -1 : 0;
    }
    if (arguments.size() < 2) {
        return usage();
    }
    // The last argument is the output or the folder, and is never expanded;
    // the form is decided on the inputs as expanded.
    const Path target = std::move(arguments.back());
    arguments.pop_back();
    std::vector<Input> inputs;
    try {
        inputs = expanded(arguments);
    } catch (const std::bad_alloc&) {
        return name_inputs(arguments, arguments.size());
    }
    // The arguments live on in the inputs: what they held is given back.
    std::vector<Path>().swap(arguments);
    int status = 0;
    bool unanswered = false;
    const bool folder = platform::is_folder(target, &unanswered);
    if (unanswered) {
        // Whether the last argument is a folder nobody can say, so neither
        // form can be run: the target is named, once, and nothing created.
        messages::print(messages::cannot_write, target);
        return -1;
    }
    if (folder) {
        status = run_into_folder(inputs, target);
    } else if (inputs.size() != 1) {
        return usage();
    } else {
        status = run_input(inputs.front(), target);
    }
    return run_state.message_lost ? -1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace palcrush;
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Out of memory outside any input's run (run_input and the folder
        // run handle those), before the arguments were all had: nothing was
        // created. Each input is named if the arguments can be had now.
    }
    try {
        std::vector<Path> arguments = platform::arguments(argc, argv);
        const std::size_t first = !arguments.empty() && arguments.front() == "--" ? 1 : 0;
        if (arguments.size() < first + 2) {
            return -1;  // no input to name
        }
        arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(first));
        return name_inputs(arguments, arguments.size() - 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
