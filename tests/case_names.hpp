// How the cases of a parameterised test are named, in the test's name and in
// GoogleTest's messages: by their `name` (a case's bytes would say nothing),
// and a combination of cases (::testing::Combine) by its parts' names.
#pragma once

#include <ostream>
#include <string>
#include <tuple>

namespace palcrush::testing {

template <typename Case>
concept named_case = requires(const Case& c) {
    std::string(c.name);
};

template <named_case Case>
std::string case_name(const Case& c) {
    return std::string(c.name);
}

template <named_case... Cases>
std::string case_name(const std::tuple<Cases...>& cases) {
    std::string name;
    const auto add = [&name](const std::string& part) {
        if (!name.empty()) {
            name += '_';
        }
        name += part;
    };
    std::apply([&add](const auto&... parts) { (add(case_name(parts)), ...); }, cases);
    return name;
}

// The name generator that INSTANTIATE_TEST_SUITE_P takes last.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param);
    }
};

// GoogleTest prints a value through the PrintTo that argument-dependent
// lookup finds: a test file brings this one into the namespace of its cases
// with `using testing::PrintTo;`.
template <named_case Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << case_name(c);
}

}  // namespace palcrush::testing
