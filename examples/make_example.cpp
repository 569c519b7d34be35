// Writes the korva example into the folder given as the only argument: a conservative map
// (convention "KORVA", second-order weights) and a bilinear map (convention "TELV-KOB") from a
// 5-degree global ocean grid with continents to a 12-degree global grid, an input field "sst"
// of four weekly levels, and the run configurations of korva_use for both maps.

#include "example_files.hpp"
#include "example_maps.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using namespace korva::example;

std::string grid_name(const latlon_grid& grid, const std::string& what) {
    return "global " + std::to_string(grid.nx) + " x " + std::to_string(grid.ny) +
           " lon-lat grid of " + std::to_string(static_cast<int>(grid.dlon())) + " degrees, " +
           what;
}

void make_example(const std::filesystem::path& folder) {
    const latlon_grid src{72, 36};
    const latlon_grid dst{30, 15};
    const std::vector<int> mask = ocean_mask(src);
    const std::string src_name = grid_name(src, "ocean only");
    const std::string dst_name = grid_name(dst, "all active");
    std::filesystem::create_directories(folder);

    const remap_links conservative = conservative_map(src, mask, dst);
    write_weights(folder / "weights_conservative.nc", conservative, korva::korva_names,
                  {"korva example: conservative, 5 to 12 degrees", "Conservative remapping",
                   "destarea", src_name, dst_name});
    const remap_links bilinear = bilinear_map(src, mask, dst);
    write_weights(folder / "weights_bilinear.nc", bilinear, korva::kob_names,
                  {"korva example: bilinear, 5 to 12 degrees", "Bilinear remapping", "none",
                   src_name, dst_name});
    write_input(folder / "input.nc", src, mask, {0.0, 7.0, 14.0, 21.0});
    // korva_use reads its run configuration from korva_use_in in its working directory, so each
    // run has a folder of its own beside the shared files.
    std::filesystem::create_directories(folder / "conservative");
    write_run_configuration(
        folder / "conservative" / "korva_use_in",
        {"Run configuration of the korva example: remap the field \"sst\" of input.nc with the",
         "conservative map of weights_conservative.nc, second order (the source grid is "
         "regular)."},
        "../weights_conservative.nc", true, "sst_conservative.nc");
    std::filesystem::create_directories(folder / "bilinear");
    write_run_configuration(
        folder / "bilinear" / "korva_use_in",
        {"Run configuration of the korva example: remap the field \"sst\" of input.nc with the",
         "bilinear map of weights_bilinear.nc (bilinear maps are applied first order)."},
        "../weights_bilinear.nc", false, "sst_bilinear.nc");

    std::cout << " Example written to " << folder.string() << ":\n"
              << "   weights_conservative.nc  " << conservative.src_address.size() << " links, "
              << src.size() << " to " << dst.size() << " cells\n"
              << "   weights_bilinear.nc      " << bilinear.src_address.size() << " links\n"
              << "   input.nc                 sst, 4 weekly levels\n"
              << "   conservative/korva_use_in  the conservative run\n"
              << "   bilinear/korva_use_in      the bilinear run\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_example FOLDER\n";
        return 2;
    }
    try {
        make_example(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "make_example: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
