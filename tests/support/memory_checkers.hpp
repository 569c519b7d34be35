#pragma once

#include <optional>
#include <string>

namespace korva::testing {

// Why a failed allocation cannot end in the programs' own stop in this build, or std::nullopt
// when it can. Under AddressSanitizer a failed operator new reports and ends the process (and
// the sanitizer reserves more address space than any limit leaves); under valgrind it ends
// the process too.
std::optional<std::string> allocation_failure_untestable();

// Why a crash inside a library cannot end in the programs' own crash line in this build, or
// std::nullopt when it can: AddressSanitizer reports the invalid access and ends the program,
// valgrind counts it as an error of the program and sets its own exit status.
std::optional<std::string> library_crash_untestable();

} // namespace korva::testing
