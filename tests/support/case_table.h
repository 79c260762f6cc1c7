// The cases of a table-driven test are named by their `name` member: in the test's own name, and
// wherever GoogleTest prints a case (listings, failures), instead of a dump of its bytes.
#pragma once

#include <concepts>
#include <ostream>
#include <string>

namespace case_table {

template <class Case>
concept named = std::convertible_to<decltype(Case::name), const char*>;

// Prints `c` as its name. GoogleTest looks a PrintTo up in the namespace of the case's type, so
// each test file brings this one there: `using case_table::PrintTo;`.
template <named Case>
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Returns the name of a test from its case; the last argument of INSTANTIATE_TEST_SUITE_P.
inline constexpr auto name_of = [](const auto& info) { return std::string(info.param.name); };

} // namespace case_table
