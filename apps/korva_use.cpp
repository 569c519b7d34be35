#include "run.hpp"

#include <iostream>
#include <unistd.h>

int main() {
    // Progress is shown only on a terminal; the question is asked once, at the start.
    const korva::progress_target progress{isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr};
    return korva::run_program(korva::program::korva_use, "korva_use_in", std::cout, {progress});
}
