#include "command_line.hpp"
#include "remap_flow.hpp"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv) {
    korva::prepare_process();
    // Progress is shown only on a terminal; the question is asked once, at the start.
    const korva::progress_target progress{isatty(STDERR_FILENO) == 1 ? &std::cerr : nullptr};
    return korva::with_lines_written(
        korva::run_remap(korva::arguments_of(argc, argv), std::cout, progress));
}
