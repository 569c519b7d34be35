/*
 * Turns the command line into an import run, reporting to standard output.
 */
#include "command_line.hpp"
#include "import_flow.hpp"

#include <iostream>

int main(int argc, char** argv) {
    korva::prepare_process();
    return korva::with_lines_written(korva::run_import(korva::arguments_of(argc, argv), std::cout));
}
