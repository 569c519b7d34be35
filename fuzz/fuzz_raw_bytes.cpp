// Fuzz target of the files as bytes: the fuzzer's bytes damage a valid weights file or input
// file as the netCDF library wrote it, in any of its formats, mostly in its header, and a
// whole run then reads it. Edits made through the library (the other netCDF targets) give
// only files the library itself would write; these give the damaged headers it may crash on.
// A classic file's header must be refused by the programs' own check before the library reads
// it, so those runs go on in this process, where a crash is a finding; a netCDF-4 file is read
// by the HDF5 library, which can crash or loop on a damaged one, so those runs go on in a child
// process whose crash must end in the programs' crash line (see run_main_flow_isolated).

#include "base_files.hpp"
#include "damage.hpp"
#include "fuzz_run.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korva::fuzz;
    byte_reader in(data, size);
    const run_choice choice = choose_run(in);
    const std::uint8_t b = in.byte();
    const bool damage_weights = (b & 1) != 0;
    const int mode = creation_modes[(b >> 1) % creation_modes.size()];

    nc_model weights = weights_model(choice.variant, choice.second_convention);
    const source_extents source = fitting_source(weights);
    nc_model input = input_model(source.nlon, source.nlat);
    (damage_weights ? weights : input).mode = mode;
    write_model(weights_path(), weights);
    write_model(input_path(), input);
    damage_bytes(damage_weights ? weights_path() : input_path(), in);

    if ((mode & NC_NETCDF4) != 0) {
        run_main_flow_isolated(choice, weights_path(), "sst");
    } else {
        run_main_flow(choice, weights_path(), "sst");
    }
    return 0;
}
