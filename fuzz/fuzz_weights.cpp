// Fuzz target of the weights reader of one convention (KORVA_FUZZ_SECOND_CONVENTION picks
// "TELV-KOB"): the bytes edit a valid weights file, and the whole run goes on with an input
// file that fits the edited source grid, so that what the reader accepts is used as the rest
// of the run uses it.

#include "base_files.hpp"
#include "fuzz_run.hpp"
#include "mutate.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korva::fuzz;
    byte_reader in(data, size);
    run_choice choice = choose_run(in);
    choice.second_convention = KORVA_FUZZ_SECOND_CONVENTION != 0;
    nc_model weights = weights_model(choice.variant, choice.second_convention);
    mutate(weights, in);
    write_model(weights_path(), weights);
    const source_extents source = fitting_source(weights);
    write_model(input_path(), input_model(source.nlon, source.nlat));
    run_main_flow(choice, weights_path(), "sst");
    return 0;
}
