// Fuzz target of the input reader: the bytes edit a valid input file, which a whole run then
// reads with one of the base weights files, and whose attributes it copies to the output.

#include "base_files.hpp"
#include "fuzz_run.hpp"
#include "mutate.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korva::fuzz;
    // The variable to remap: the field, the other variables of the file, a name of the
    // output's own variables, or one that is not there.
    static const std::array<std::string, 6> names = {"sst",   "time",     "lon",
                                                     "input", "latitude", "absent"};
    byte_reader in(data, size);
    const run_choice choice = choose_run(in);
    const std::string& var = names[in.below(names.size())];
    nc_model input = choice.variant == 3 ? input_model(6, 0) : input_model(3, 2);
    mutate(input, in);
    write_model(input_path(), input);
    run_main_flow(choice, base_weights_file(choice.variant, choice.second_convention), var);
    return 0;
}
