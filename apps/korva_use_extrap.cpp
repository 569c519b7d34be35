/*
 * Runs korva_use_extrap on the korva_use_in configuration, without progress output.
 */
#include "run.hpp"

#include <iostream>

int main() {
    return korva::run_program(korva::program::korva_use_extrap, "korva_use_in", std::cout);
}
