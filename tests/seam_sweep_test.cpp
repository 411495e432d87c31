// Every call of the platform seam failed in turn, for each shape of run: the
// run is made once to count its calls of each kind (the hook's `made`), then
// again for each of them with that call failing alone (a passing fault) and
// with it and every later one of its kind failing (a device that has
// failed), and the promises are checked after each: the status 0 or -1,
// every input as it was, 0 only with every output exact and the clean run's
// lines, -1 with fixed lines that name every output that is not exact, no
// file that the clean run does not leave, nothing left open, and in a run
// into a folder, a passing fault costs one output at most. This is the sweep
// that every build runs, Windows under Wine included, where no system call
// tracer is; on Linux tests/syscall_sweep.py fails the system calls
// themselves.
//
// Two shapes of that sweep are not here: standard output as the output
// (this program's standard output carries the test's own report) and memory
// short (each allocation failed in turn is StepsBase.OutOfMemoryNamesTheInput).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.hpp"
#include "common/run_state.hpp"
#include "front/run_conversion.hpp"
#include "front/run_folder.hpp"
#include "platform/platform.hpp"
#include "platform/test_hook.hpp"
#include "platform/text.hpp"
#include "tests/bmp_fixtures.hpp"
#include "tests/case_names.hpp"
#include "tests/scratch.hpp"

namespace palcrush {
namespace {

namespace fs = std::filesystem;
using platform::Call;
using platform::test_hook;
using testing::bmp;
using testing::Bytes;
using testing::conversion_of;
using testing::PrintTo;
using testing::read_file;

constexpr const char* call_names[] = {"read",     "write",   "flush", "close",  "print",
                                      "identify", "measure", "open",  "look_up"};
static_assert(std::size(call_names) == platform::call_count);

// A file the shape starts with; `hole_to` (a length) makes the bytes from
// `hole_from` to it a hole where the file system keeps them.
struct SetUpFile {
    std::string path;
    Bytes bytes;
    std::size_t hole_from = 0;
    std::size_t hole_to = 0;
};

struct SweepShape {
    const char* name;
    std::vector<SetUpFile> files;
    std::vector<std::string> folders = {};
    std::vector<std::pair<std::string, std::string>> links = {};  // existing, new name
    std::vector<std::string> inputs = {"in.bmp"};
    std::string target = "out.bmp";  // the output, or the folder (`folder`)
    bool folder = false;
    // Each output as the clean run leaves it: the exact conversion, or what
    // it holds when the clean run refuses it.
    std::vector<std::pair<std::string, Bytes>> exact = {};
    bool kernel_copies_refused = false;
    int clean_status = 0;  // the clean run's: -1 where it refuses an output
};

// What one run did.
struct Ran {
    int status = 0;
    std::string printed;
    std::set<std::string> files;
    std::map<std::string, Bytes> bytes;
    int open_files = 0;
};

std::vector<SweepShape> sweep_shapes() {
    const Bytes one = bmp({.bits = 1, .width = 16, .height = 8});
    const Bytes eight = bmp({.width = 16, .height = 8});
    const Bytes big = bmp({.width = 512, .height = 300});  // pixels past the head
    const Bytes rle = testing::long_rle8(700);
    const std::uint32_t table_at = static_cast<std::uint32_t>(head_size) - 300;
    const Bytes table_past = bmp({.header_size = table_at - 14, .width = 64, .height = 64});
    const std::size_t hole_from = std::size_t{128} * 1024;
    const std::size_t hole_to = hole_from + std::size_t{256} * 1024;
    const Bytes sparse = testing::zeroed(bmp({.width = 512, .height = 1024}), hole_from, hole_to);
    Bytes junk(768);
    for (std::size_t i = 0; i < junk.size(); ++i) {
        junk[i] = static_cast<std::uint8_t>(i);
    }
    const Bytes one_out = conversion_of(one, 54, 2);
    const Bytes eight_out = conversion_of(eight);
    const Bytes big_out = conversion_of(big);

    std::vector<SweepShape> shapes = {
        {.name = "OneBitNew", .files = {{"in.bmp", one}}, .exact = {{"out.bmp", one_out}}},
        {.name = "OneBitOverItsConversion",
         .files = {{"in.bmp", one}, {"out.bmp", one_out}},
         .exact = {{"out.bmp", one_out}}},
        {.name = "OneBitOverOtherBytes",
         .files = {{"in.bmp", one}, {"out.bmp", junk}},
         .exact = {{"out.bmp", one_out}}},
        {.name = "EightBitNew", .files = {{"in.bmp", eight}}, .exact = {{"out.bmp", eight_out}}},
        {.name = "EightBitOverItsConversion",
         .files = {{"in.bmp", eight}, {"out.bmp", eight_out}},
         .exact = {{"out.bmp", eight_out}}},
        {.name = "EightBitOverOtherBytes",
         .files = {{"in.bmp", eight}, {"out.bmp", junk}},
         .exact = {{"out.bmp", eight_out}}},
        {.name = "Rle8",
         .files = {{"in.bmp", rle}, {"out.bmp", junk}},
         .exact = {{"out.bmp", conversion_of(rle)}}},
        {.name = "PixelsPastTheHead",
         .files = {{"in.bmp", big}, {"out.bmp", junk}},
         .exact = {{"out.bmp", big_out}}},
        {.name = "TablePastTheHead",
         .files = {{"in.bmp", table_past}, {"out.bmp", junk}},
         .exact = {{"out.bmp", conversion_of(table_past, table_at)}}},
        {.name = "Sparse",
         .files = {{"in.bmp", sparse, hole_from, hole_to}},
         .exact = {{"out.bmp", conversion_of(sparse)}}},
        {.name = "FolderOfThree",
         .files =
             {{"in/x1.bmp", one}, {"in/x2.bmp", eight}, {"in/x3.bmp", big}, {"out/x2.bmp", junk}},
         .folders = {"in", "out"},
         .inputs = {"in/x1.bmp", "in/x2.bmp", "in/x3.bmp"},
         .target = "out",
         .folder = true,
         .exact = {{"out/x1.bmp", one_out}, {"out/x2.bmp", eight_out}, {"out/x3.bmp", big_out}}},
        // out/a.bmp is in/b.bmp under another name: a's output is refused.
        {.name = "FolderOutputIsAnInput",
         .files = {{"in/b.bmp", eight}, {"in/a.bmp", one}},
         .folders = {"in", "out"},
         .links = {{"in/b.bmp", "out/a.bmp"}},
         .inputs = {"in/b.bmp", "in/a.bmp"},
         .target = "out",
         .folder = true,
         .exact = {{"out/b.bmp", eight_out}, {"out/a.bmp", eight}},
         .clean_status = -1},
        {.name = "KernelCopiesRefused",
         .files = {{"in.bmp", big}, {"out.bmp", junk}},
         .exact = {{"out.bmp", big_out}},
         .kernel_copies_refused = true},
    };
    return shapes;
}

class SeamSweep : public ::testing::TestWithParam<SweepShape> {
  protected:
    void SetUp() override {
        dir_ = testing::make_scratch_dir("sweep");
        test_hook = {};
    }
    void TearDown() override {
        close_files();
        run_state = RunState{};
        test_hook = {};
        fs::remove_all(dir_);
    }

    fs::path at(const std::string& relative) const { return dir_ / fs::path(relative); }

    // The shape's files as it starts, in a folder emptied first.
    void set_up(const SweepShape& shape) const {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            fs::remove_all(entry.path());
        }
        for (const std::string& folder : shape.folders) {
            fs::create_directories(at(folder));
        }
        for (const SetUpFile& file : shape.files) {
            testing::write_file_with_hole(at(file.path), file.bytes, file.hole_from, file.hole_to);
        }
        for (const auto& [existing, name] : shape.links) {
            fs::create_hard_link(at(existing), at(name));
        }
    }

    // The output each input's run writes, as the run names it.
    Path output_of(const SweepShape& shape, const std::string& input) const {
        return shape.folder ? output_in(at(shape.target), at(input)) : at(shape.target);
    }

    // The whole run as main makes it, with the hook as the caller set it.
    Ran run(const SweepShape& shape) {
        set_up(shape);
        run_state = RunState{};
        test_hook.made = {};
        test_hook.copied = {};
        test_hook.open_files = 0;
        test_hook.copy_file_range.allowed = !shape.kernel_copies_refused;
        test_hook.sendfile.allowed = !shape.kernel_copies_refused;
        std::vector<Input> inputs;
        for (const std::string& input : shape.inputs) {
            inputs.push_back({at(input)});
        }
        Ran ran;
        ::testing::internal::CaptureStdout();
        ran.status = shape.folder ? run_into_folder(inputs, at(shape.target))
                                  : run_input(inputs.front(), at(shape.target));
        if (run_state.message_lost) {
            ran.status = -1;  // as main ends it
        }
        ran.printed = ::testing::internal::GetCapturedStdout();
        ran.open_files = test_hook.open_files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            ran.files.insert(fs::relative(entry.path(), dir_).generic_string());
        }
        for (const SetUpFile& file : shape.files) {
            ran.bytes[file.path] = read_file(at(file.path));
        }
        for (const auto& [output, bytes] : shape.exact) {
            if (fs::exists(at(output))) {
                ran.bytes[output] = read_file(at(output));
            }
        }
        return ran;
    }

    // Every fixed line that names `path`, and the two that name no file
    // after "path: ".
    static std::set<std::string> lines_naming(const Path& path) {
        const std::string shown = platform::path_for_pipe(path);
        std::set<std::string> lines;
        for (const messages::FileMessage* m : {&messages::not_found, &messages::cannot_read,
                                               &messages::cannot_write, &messages::not_bmp}) {
            lines.insert(platform::fill<char>(m->sjis, shown));
        }
        for (const messages::Message* m : {&messages::same_file, &messages::not_256_colours}) {
            lines.insert(shown + ": " + m->sjis);
        }
        return lines;
    }

    // What one failed call broke, each on a line of its own; empty when the
    // run kept every promise. `failed`: the kind of call that failed, alone
    // (`passing`) or from there on. The outcomes it accepts, each for its
    // reason: 0 with every output exact (the run went another way, the next
    // way of copying say, and the output came out whole all the same); -1
    // with fixed lines that name every output that is not exact; -1 with
    // every output exact (a failure met once the output was whole is still
    // told); and, where the call that failed printed a line, -1 with that
    // line lost and the files as the clean run leaves them.
    std::string problems(const SweepShape& shape, const Ran& clean, const Ran& ran, Call failed,
                         bool passing) const {
        std::string found;
        const auto problem = [&found](const std::string& what) { found += what + "\n"; };
        if (ran.status != 0 && ran.status != -1) {
            problem("status " + std::to_string(ran.status));
        }
        for (const SetUpFile& file : shape.files) {
            const bool input = std::find(shape.inputs.begin(), shape.inputs.end(), file.path) !=
                               shape.inputs.end();
            if (input && ran.bytes.at(file.path) != file.bytes) {
                problem("input " + file.path + " changed");
            }
        }
        if (ran.open_files != 0) {
            problem(std::to_string(ran.open_files) + " files left open");
        }
        for (const std::string& file : ran.files) {
            if (!clean.files.contains(file)) {
                problem("left " + file);
            }
        }
        // The lines, each a fixed one that names a file of the run.
        std::set<std::string> known;
        std::vector<std::pair<std::string, std::set<std::string>>> naming;  // output, its lines
        for (std::size_t i = 0; i < shape.inputs.size(); ++i) {
            const Path output = output_of(shape, shape.inputs[i]);
            std::set<std::string> names = lines_naming(at(shape.inputs[i]));
            names.merge(lines_naming(output));
            known.insert(names.begin(), names.end());
            naming.emplace_back(fs::relative(output, dir_).generic_string(), names);
        }
        known.merge(lines_naming(at(shape.target)));
        if (!shape.folder) {
            known.insert(messages::same_file.sjis);
            known.insert(messages::not_256_colours.sjis);
        }
        std::vector<std::string> lines;
        for (std::size_t from = 0; from < ran.printed.size();) {
            const std::size_t end = ran.printed.find('\n', from);
            const std::size_t to = end == std::string::npos ? ran.printed.size() : end + 1;
            lines.push_back(ran.printed.substr(from, to - from));
            from = to;
        }
        for (const std::string& line : lines) {
            if (!known.contains(line)) {
                problem("a line that is no fixed message: " + line);
            }
        }
        const auto exact = [&](const std::string& output) {
            const auto want = std::find_if(shape.exact.begin(), shape.exact.end(),
                                           [&](const auto& e) { return e.first == output; });
            return ran.bytes.contains(output) && ran.bytes.at(output) == want->second;
        };
        if (ran.status == 0) {
            for (const auto& [output, bytes] : shape.exact) {
                if (!exact(output)) {
                    problem("0 with " + output + " not exact");
                }
            }
            if (ran.printed != clean.printed) {
                problem("0 with lines the clean run does not print: " + ran.printed);
            }
        } else if (ran.status == -1 && failed == Call::print) {
            // The line that could not be printed is lost: the files are as
            // the clean run leaves them.
            for (const auto& [output, bytes] : shape.exact) {
                if (!exact(output) && ran.bytes != clean.bytes) {
                    problem("a line lost, and " + output + " not as the clean run leaves it");
                }
            }
        } else if (ran.status == -1) {
            if (lines.empty()) {
                problem("-1 with no line");
            }
            for (const auto& entry : naming) {
                const std::string& output = entry.first;
                const auto& names = entry.second;
                const bool named = std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
                    return names.contains(line) ||
                           (!shape.folder && (line == messages::same_file.sjis ||
                                              line == messages::not_256_colours.sjis));
                });
                if (!exact(output) && !named) {
                    problem(output + " not exact and no line names it");
                }
            }
        }
        // A passing fault in a run into a folder is one input's alone.
        if (shape.folder && passing && failed != Call::print) {
            int changed = 0;
            for (const auto& [output, bytes] : shape.exact) {
                const bool was = clean.bytes.contains(output);
                const bool is = ran.bytes.contains(output);
                changed += was != is || (was && ran.bytes.at(output) != clean.bytes.at(output));
            }
            if (changed > 1) {
                problem(std::to_string(changed) + " outputs differ from the clean run's");
            }
        }
        return found;
    }

    fs::path dir_;
};

TEST_P(SeamSweep, EveryCallFailedInTurnKeepsThePromises) {
    const SweepShape& shape = GetParam();
    const Ran clean = run(shape);
    const auto made = test_hook.made;
    EXPECT_EQ(clean.status, shape.clean_status) << clean.printed;
    for (const auto& [output, bytes] : shape.exact) {
        EXPECT_TRUE(clean.bytes.contains(output) && clean.bytes.at(output) == bytes)
            << output << " not as it should be after the clean run";
    }
    unsigned cases = 0;
    for (std::size_t kind = 0; kind < platform::call_count; ++kind) {
        for (unsigned nth = 1; nth <= made[kind]; ++nth) {
            for (const bool passing : {true, false}) {
                test_hook = {};
                (passing ? test_hook.fail_once : test_hook.fail_from)[kind] = nth;
                const Ran ran = run(shape);
                test_hook.fail_once = {};
                test_hook.fail_from = {};
                ++cases;
                const std::string broken =
                    problems(shape, clean, ran, static_cast<Call>(kind), passing);
                EXPECT_EQ(broken, "")
                    << call_names[kind] << " number " << nth << (passing ? " alone" : " and on")
                    << " failed; status " << ran.status << ", printed: " << ran.printed;
            }
        }
    }
    EXPECT_GT(cases, 0u);
    RecordProperty("cases", static_cast<int>(cases));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SeamSweep, ::testing::ValuesIn(sweep_shapes()),
                         testing::CaseName{});

}  // namespace
}  // namespace palcrush
