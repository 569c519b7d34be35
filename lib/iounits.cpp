/*
 * Lends out unit numbers by scanning the flags in the caller's pool, which the first get_unit call
 * fills in.
 */
#include "iounits.hpp"

namespace korva {

namespace {
constexpr int first_unit = 1;
constexpr int last_unit = 99;
constexpr int stdin_unit = 5;
constexpr int stdout_unit = 6;
} // namespace

void get_unit(iounits& pool, int& unit) {
    if (pool.first_call) {
        for (int u = first_unit; u <= last_unit; ++u) {
            pool.unit_free[u] = true;
        }
        // Cleared after the loop has set every flag, so successive calls yield 1 to 4, then 7.
        pool.unit_free[stdin_unit] = false;
        pool.unit_free[stdout_unit] = false;
        pool.first_call = false;
    }
    for (int u = first_unit; u <= last_unit; ++u) {
        if (pool.unit_free[u]) {
            pool.unit_free[u] = false;
            unit = u;
            return;
        }
    }
}

void release_unit(iounits& pool, int unit) {
    pool.unit_free.at(unit) = true;
}

} // namespace korva
