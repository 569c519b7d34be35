/*
 * Prints a benchmark's table on standard output and counts the targets set and missed. The
 * constructor prints the column heads, and every figure is then printed and flushed as one line in
 * matching widths. Values and floors are scaled for printing only, so a ratio is taken on the
 * seconds or bytes passed in.
 */
#include "report.hpp"

namespace korva::bench {

namespace {

// Values are given in seconds or bytes and printed in the unit named: "s", "ms" or "MB".
double scaled(double value, const char* unit) {
    // As a string, the unit is compared by its text and not by its pointer. With "ms" 0.25 becomes
    // 250, with "MB" 5e6 becomes 5; any other unit leaves the value unchanged.
    const std::string u = unit;
    if (u == "ms") {
        return value * 1e3;
    }
    if (u == "MB") {
        return value / 1e6;
    }
    return value;
}

} // namespace

report::report() {
    std::printf("%-22s %10s %10s %-3s %7s %7s %-5s %s\n", "phase", "time", "floor", "", "ratio",
                "target", "", "note");
}

void report::run(const std::string& name, const std::string& description) {
    std::printf("\n%s: %s\n", name.c_str(), description.c_str());
}

void report::figure(const std::string& phase, double value, const char* unit,
                    const std::string& note) {
    // The indent of two and the phase's 20 fill the 22 columns of the heading.
    std::printf("  %-20s %10.3f %10s %-3s %7s %7s %-5s %s\n", phase.c_str(), scaled(value, unit),
                "", unit, "", "", "", note.c_str());
    std::fflush(stdout);
}

void report::compared(const std::string& phase, double value, double floor, const char* unit,
                      std::optional<double> target, const std::string& note) {
    // A floor of zero or less gives the ratio 0 instead of a division by zero.
    const double ratio = floor > 0.0 ? value / floor : 0.0;
    std::string target_text, verdict;
    if (target) {
        ++targets_;
        const bool pass = ratio <= *target;
        failures_ += pass ? 0 : 1;
        // %g gives at most 13 characters, as in "-1.23457e-308", so "<=" and the terminator just
        // fit.
        char text[16];
        std::snprintf(text, sizeof text, "<=%g", *target);
        target_text = text;
        verdict = pass ? "pass" : "FAIL";
    }
    std::printf("  %-20s %10.3f %10.3f %-3s %7.2f %7s %-5s %s\n", phase.c_str(),
                scaled(value, unit), scaled(floor, unit), unit, ratio, target_text.c_str(),
                verdict.c_str(), note.c_str());
    std::fflush(stdout);
}

void report::at_least(const std::string& phase, double value, double floor, const char* unit,
                      double least, const std::string& note) {
    const double ratio = floor > 0.0 ? value / floor : 0.0;
    ++targets_;
    const bool pass = ratio >= least;
    failures_ += pass ? 0 : 1;
    char target_text[16];
    std::snprintf(target_text, sizeof target_text, ">=%g", least);
    std::printf("  %-20s %10.3f %10.3f %-3s %7.2f %7s %-5s %s\n", phase.c_str(),
                scaled(value, unit), scaled(floor, unit), unit, ratio, target_text,
                pass ? "pass" : "FAIL", note.c_str());
    std::fflush(stdout);
}

} // namespace korva::bench
