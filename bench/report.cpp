#include "report.hpp"

namespace korva::bench {

namespace {

// Values are given in seconds or bytes and printed in the unit named: "s", "ms" or "MB".
double scaled(double value, const char* unit) {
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
    std::printf("  %-20s %10.3f %10s %-3s %7s %7s %-5s %s\n", phase.c_str(), scaled(value, unit),
                "", unit, "", "", "", note.c_str());
    std::fflush(stdout);
}

void report::compared(const std::string& phase, double value, double floor, const char* unit,
                      std::optional<double> target, const std::string& note) {
    const double ratio = floor > 0.0 ? value / floor : 0.0;
    std::string target_text, verdict;
    if (target) {
        ++targets_;
        const bool pass = ratio <= *target;
        failures_ += pass ? 0 : 1;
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

void report::speedup(const std::string& phase, double value, double one_thread, const char* unit,
                     std::optional<double> least, const std::string& note) {
    const double speedup = value > 0.0 ? one_thread / value : 0.0;
    std::string target_text, verdict;
    if (least) {
        ++targets_;
        const bool pass = speedup >= *least;
        failures_ += pass ? 0 : 1;
        char text[16];
        std::snprintf(text, sizeof text, ">=%gx", *least);
        target_text = text;
        verdict = pass ? "pass" : "FAIL";
    }
    char speedup_text[16];
    std::snprintf(speedup_text, sizeof speedup_text, "%.2fx", speedup);
    std::printf("  %-20s %10.3f %10s %-3s %7s %7s %-5s %s\n", phase.c_str(), scaled(value, unit),
                "", unit, speedup_text, target_text.c_str(), verdict.c_str(), note.c_str());
    std::fflush(stdout);
}

} // namespace korva::bench
