/*
 * Tells tests whether a memory checker would get in the way of a failure they provoke: each
 * function returns the reason, or nothing when the test can run. AddressSanitizer is recognised at
 * compile time, valgrind while the program runs.
 */
#include "memory_checkers.hpp"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KORVA_ON_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define KORVA_ON_VALGRIND() false
#endif

namespace korva::testing {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, tested in an #if of its own because a preprocessor without
// it could not parse the call.
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

} // namespace

std::optional<std::string> allocation_failure_untestable() {
    if (address_sanitizer) {
        return "under AddressSanitizer a failed allocation reports and ends the process";
    }
    if (KORVA_ON_VALGRIND()) {
        return "under valgrind a failed allocation ends the process";
    }
    return std::nullopt;
}

std::optional<std::string> library_crash_untestable() {
    if (address_sanitizer) {
        return "under AddressSanitizer the library's invalid access is reported first";
    }
    if (KORVA_ON_VALGRIND()) {
        return "under valgrind an invalid access is an error that sets the exit status";
    }
    return std::nullopt;
}

} // namespace korva::testing
