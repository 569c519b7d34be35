#include "main_flow.hpp"

#include "grids.hpp"
#include "iounits.hpp"
#include "read_input_file.hpp"
#include "remap_inputs.hpp"
#include "remap_read.hpp"
#include "remap_vars.hpp"
#include "stop.hpp"

namespace korva {

void main_flow(program which, const std::filesystem::path& config_path, std::ostream& out) {
    (void)which;
    iounits units;
    grids grid;
    remap_vars vars;
    remap_read reader;
    read_input_file input;

    const remap_inputs config = read_remap_inputs(config_path, units);
    input.invertlat = config.invertlat;
    echo_remap_inputs(out, config);

    std::string weights_title;
    read_remap(weights_title, config.remap_wgt, reader, grid, vars, out);
    read_input(config.infile, config.var, input, grid, out);

    throw Stop("Remapping is not built yet");
}

} // namespace korva
