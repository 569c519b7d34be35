// Prints a per-level summary of a korva_use output file: the area-weighted means of the input
// and of the remapped variable, and the number of missing destination cells.

#include "summary.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: summarise OUTPUT_FILE VARIABLE WEIGHTS_FILE\n";
        return 2;
    }
    try {
        korva::example::summarise(std::cout, argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::cerr << "summarise: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
