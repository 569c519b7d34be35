/*
 * Defines three tables, of weights files, input files and runs, and writes the files they describe
 * into a case folder. A run refers to its two files by name only, so the tables must agree on
 * names and on the source grid. write_bench_cases first compares a marker built from the tables
 * and the seed with the one in the folder, and stops there when they match. Otherwise it writes
 * the weights, then the inputs, then one configuration per run, and the marker last. The maps and
 * field data themselves come from the example functions.
 */
#include "bench_cases.hpp"

#include "example_files.hpp"
#include "example_maps.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

namespace korva::bench {

namespace {

using example::latlon_grid;

// An eighth of a degree, and a grid of about a sixth of a degree that shares few edges with
// the eighth-degree one, so that the conservative map between them has about ten million links.
constexpr latlon_grid eighth_degree{2880, 1440};
// 2880 and 2100 have 60 as their greatest common divisor, so in longitude the cell edges can
// coincide at most once every 48 source cells, which is 6 degrees.
constexpr latlon_grid sixth_degree{2100, 1050};
// A small map, four degrees to ten, whose levels are too small to share out over threads.
constexpr latlon_grid four_degrees{90, 45};
// Each cell spans 2.5 cells of the four-degree grid each way (90 / 36 and 45 / 18), so source
// cells are split between neighbours.
constexpr latlon_grid ten_degrees{36, 18};
// A grid of about 0.27 degrees, which shares few edges with the quarter-degree one.
constexpr latlon_grid near_quarter_degree{1333, 666};

// The continents of the inputs whose fill values lie on land at active cells, stretched so
// that they cover about 37 % of a one-degree grid and 35 % of a quarter-degree grid.
constexpr double wide_continents_one_degree = 1.25;
constexpr double wide_continents_quarter_degree = 1.2;
// Sea ice: at one level of ten, the cells north of this latitude hold the fill value too.
constexpr double sea_ice_latitude = 70.0;
constexpr int sea_ice_every = 10;

// Sea-surface noise in degrees Celsius.
constexpr double field_noise = 0.05;

// One map to generate, bilinear or conservative. The names pointer is dereferenced without a test,
// so each entry must set it.
struct weights_case {
    std::string file;
    std::string title;
    bool bilinear;
    latlon_grid src, dst;
    const convention_names* names;
    bool every_source_active = false; // else the land cells of the source are inactive
};

// The table fills these fields by position, so a case that sets continent_scale must also spell
// out missing_fraction, as the 0.0 in the land cases does. The seed is not a field: it follows
// from the entry's place in the table.
struct input_case {
    std::string file;
    latlon_grid grid;
    nc_type type;
    int levels;
    double missing_fraction = 0.0; // of the ocean cells, at each level
    double continent_scale = 1.0;  // of the land that holds the fill value
    bool sea_ice = false;          // more land north of sea_ice_latitude at one level of ten
};

// The entries ending in _all keep land cells active in the map. The runs pair them with the inputs
// of widened continents, so that active source cells meet fill values.
const std::vector<weights_case>& weights_cases() {
    static const std::vector<weights_case> cases{
        {"cons_1440_to_360.nc", "conservative, quarter degree to one degree", false, quarter_degree,
         one_degree, &korva_names},
        {"cons_1440_to_360_kob.nc", "conservative, quarter degree to one degree", false,
         quarter_degree, one_degree, &kob_names},
        {"bilin_360_to_1440.nc", "bilinear, one degree to quarter degree", true, one_degree,
         quarter_degree, &korva_names},
        {"cons_2880_to_2100.nc", "conservative, eighth degree to a sixth of a degree", false,
         eighth_degree, sixth_degree, &korva_names},
        {"cons_90_to_36.nc", "conservative, four degrees to ten", false, four_degrees, ten_degrees,
         &korva_names},
        {"cons_360_to_128_all.nc", "conservative, one degree to a T42-like grid", false, one_degree,
         t42_like, &korva_names, true},
        {"cons_1440_to_360_all.nc", "conservative, quarter degree to one degree", false,
         quarter_degree, one_degree, &korva_names, true},
        {"cons_1440_to_1333.nc", "conservative, quarter degree to 0.27 degrees", false,
         quarter_degree, near_quarter_degree, &korva_names},
    };
    return cases;
}

// Entry k, counted from 0, is written with seed + k: in_1440_f12_gaps.nc is entry 6, so a seed of
// 100 gives it 106. Inserting or moving an entry shifts the seeds of those after it.
const std::vector<input_case>& input_cases() {
    static const std::vector<input_case> cases{
        {"in_1440_f12.nc", quarter_degree, NC_FLOAT, 12},
        {"in_1440_f100.nc", quarter_degree, NC_FLOAT, 100},
        {"in_1440_d100.nc", quarter_degree, NC_DOUBLE, 100},
        {"in_360_f12.nc", one_degree, NC_FLOAT, 12},
        {"in_360_d100.nc", one_degree, NC_DOUBLE, 100},
        {"in_2880_f12.nc", eighth_degree, NC_FLOAT, 12},
        {"in_1440_f12_gaps.nc", quarter_degree, NC_FLOAT, 12, 0.1},
        // Added later: listed last, so that the files above keep their seeds.
        {"in_1440_f10.nc", quarter_degree, NC_FLOAT, 10},
        {"in_1440_f1000.nc", quarter_degree, NC_FLOAT, 1000},
        {"in_2880_f100.nc", eighth_degree, NC_FLOAT, 100},
        {"in_90_f5000.nc", four_degrees, NC_FLOAT, 5000},
        {"in_360_f3_land.nc", one_degree, NC_FLOAT, 3, 0.0, wide_continents_one_degree},
        {"in_360_f100_land.nc", one_degree, NC_FLOAT, 100, 0.0, wide_continents_one_degree},
        {"in_1440_f100_land.nc", quarter_degree, NC_FLOAT, 100, 0.0,
         wide_continents_quarter_degree},
        {"in_1440_f100_ice.nc", quarter_degree, NC_FLOAT, 100, 0.0, wide_continents_quarter_degree,
         true},
    };
    return cases;
}

std::string grid_name(const latlon_grid& grid) {
    return "global " + std::to_string(grid.nx) + " x " + std::to_string(grid.ny) + " lon-lat grid";
}

void write_weights_case(const std::filesystem::path& folder, const weights_case& c) {
    // One int per source cell, 1 meaning active. No mask is made for the destination grid: only
    // the source side restricts the links.
    const std::vector<int> mask = c.every_source_active
                                      ? std::vector<int>(static_cast<std::size_t>(c.src.size()), 1)
                                      : example::ocean_mask(c.src);
    const example::remap_links map = c.bilinear ? example::bilinear_map(c.src, mask, c.dst)
                                                : example::conservative_map(c.src, mask, c.dst);
    example::write_weights(
        folder / c.file, map, *c.names,
        {"korva benchmark: " + c.title,
         c.bilinear ? "Bilinear remapping" : "Conservative remapping",
         c.bilinear ? "none" : "destarea",
         grid_name(c.src) + (c.every_source_active ? ", every cell" : ", ocean only"),
         grid_name(c.dst)});
    std::cout << "  " << c.file << ": " << map.src_address.size() << " links, " << map.num_wgts
              << " weights each, " << c.names->conventions << '\n';
}

void write_input_case(const std::filesystem::path& folder, const input_case& c,
                      std::uint64_t seed) {
    // One time value per level, counted from 0: 12 levels give 0 to 11.
    std::vector<double> days;
    for (int level = 0; level < c.levels; ++level) {
        days.push_back(level);
    }
    const std::vector<int> ocean = example::ocean_mask(c.grid, c.continent_scale);
    example::input_field field{c.type, field_noise, seed, c.missing_fraction};
    if (c.sea_ice) {
        // Starts as a copy of the ocean mask, so that the continents stay masked; the loop only
        // clears further cells.
        field.changed_mask = ocean;
        for (int j = 0; j < c.grid.ny; ++j) {
            for (int i = 0; i < c.grid.nx; ++i) {
                // The test is strict and uses the cell centre, so a row centred exactly on the
                // limit stays as it was. It depends on j alone, so a whole row is cleared or kept.
                if (c.grid.center_lat(j) > sea_ice_latitude) {
                    // Longitude varies fastest: with nx = 1440, i = 3 and j = 2 give index 2883.
                    field.changed_mask[static_cast<std::size_t>(i + j * c.grid.nx)] = 0;
                }
            }
        }
        // Set only together with changed_mask; the other cases leave both at the defaults of
        // input_field.
        field.change_every = sea_ice_every;
    }
    // The unmodified ocean mask is passed beside the one in field, since the ice applies to some
    // levels only.
    example::write_input(folder / c.file, c.grid, ocean, days, field);
    std::cout << "  " << c.file << ": " << c.levels << " levels, "
              << (c.type == NC_FLOAT ? "float" : "double") << '\n';
}

} // namespace

// A run's weights and input must name entries of the two tables above, and the input's grid must
// be the source grid of the map. Its name must be unique, because it names both the subfolder and
// the output file. Runs may share files: a1_f12 and a2_f12_x read the same pair and differ in
// program and order.
const std::vector<bench_run>& bench_runs() {
    // The trailing number is the limit extrap_bench applies to the ratio of median times: with
    // 1.3, a ratio of 1.25 is met and 1.35 is missed. Runs that omit it get 0.0, which is reported
    // without a target.
    static const std::vector<bench_run> runs{
        {"a1_f12", "korva_use", "cons_1440_to_360.nc", "in_1440_f12.nc", false,
         "conservative 1440x720 -> 360x180, first order, float, 12 levels"},
        {"a2_f100_kob", "korva_use", "cons_1440_to_360_kob.nc", "in_1440_f100.nc", true,
         "the same, second order, TELV-KOB weights, float, 100 levels"},
        {"a2_d100", "korva_use", "cons_1440_to_360.nc", "in_1440_d100.nc", true,
         "the same, second order, double, 100 levels"},
        {"a2_f12_x", "korva_use_extrap", "cons_1440_to_360.nc", "in_1440_f12.nc", true,
         "the same, second order, float, 12 levels, extrapolating"},
        {"a2_f10", "korva_use", "cons_1440_to_360.nc", "in_1440_f10.nc", true,
         "the same, second order, float, 10 levels"},
        {"a2_f1000", "korva_use", "cons_1440_to_360.nc", "in_1440_f1000.nc", true,
         "the same, second order, float, 1000 levels"},
        {"b_f12", "korva_use", "bilin_360_to_1440.nc", "in_360_f12.nc", false,
         "bilinear 360x180 -> 1440x720, float, 12 levels"},
        {"b_d100", "korva_use", "bilin_360_to_1440.nc", "in_360_d100.nc", false,
         "the same, double, 100 levels"},
        {"b_f12_x", "korva_use_extrap", "bilin_360_to_1440.nc", "in_360_f12.nc", false,
         "the same, float, 12 levels, extrapolating"},
        {"c_f12", "korva_use", "cons_2880_to_2100.nc", "in_2880_f12.nc", true,
         "conservative 2880x1440 -> 2100x1050, second order, float, 12 levels"},
        {"a1_f12_gaps", "korva_use", "cons_1440_to_360.nc", "in_1440_f12_gaps.nc", false,
         "as a1_f12, with 10% of the ocean cells missing at each level"},
        {"a2_f12_x_gaps", "korva_use_extrap", "cons_1440_to_360.nc", "in_1440_f12_gaps.nc", true,
         "as a2_f12_x, with 10% of the ocean cells missing at each level"},
        {"c_f100", "korva_use", "cons_2880_to_2100.nc", "in_2880_f100.nc", true,
         "as c_f12, float, 100 levels"},
        {"s_f5000", "korva_use", "cons_90_to_36.nc", "in_90_f5000.nc", true,
         "conservative 90x45 -> 36x18, second order, float, 5000 levels"},
        {"t1_f3_x", "korva_use_extrap", "cons_360_to_128_all.nc", "in_360_f3_land.nc", false,
         "conservative 360x180 -> 128x64, first order, every source cell active, float, 3 levels, "
         "the fill value on 37% of the cells (continents), extrapolating",
         1.3},
        {"t1_f100_x", "korva_use_extrap", "cons_360_to_128_all.nc", "in_360_f100_land.nc", false,
         "as t1_f3_x, 100 levels", 1.3},
        {"l2_f100_x", "korva_use_extrap", "cons_1440_to_360_all.nc", "in_1440_f100_land.nc", true,
         "conservative 1440x720 -> 360x180, second order, every source cell active, float, "
         "100 levels, the fill value on 35% of the cells (continents), extrapolating",
         1.3},
        {"l2_f100_x_ice", "korva_use_extrap", "cons_1440_to_360_all.nc", "in_1440_f100_ice.nc",
         true, "as l2_f100_x, and north of 70N at one level of ten", 2.0},
        {"q2_f12_x", "korva_use_extrap", "cons_1440_to_1333.nc", "in_1440_f12.nc", true,
         "conservative 1440x720 -> 1333x666, second order, float, 12 levels, extrapolating "
         "(about 230,000 cells to fill)",
         2.0},
    };
    return runs;
}

namespace {

// What the folder's file "cases" holds once every case of seed is written: the seed and the
// name of every file.
std::string complete_marker(std::uint64_t seed) {
    // Only the seed and the names go in, not grids, level counts or run settings. After changing
    // an entry without renaming it, delete the folder's cases file, or the old files are taken as
    // complete.
    std::string marker = "seed " + std::to_string(seed) + "\n";
    for (const weights_case& c : weights_cases()) {
        marker += c.file + "\n";
    }
    for (const input_case& c : input_cases()) {
        marker += c.file + "\n";
    }
    for (const bench_run& run : bench_runs()) {
        marker += run.name + "/korva_use_in\n";
    }
    return marker;
}

// A file that is missing or cannot be opened reads as empty text. The marker starts with the word
// seed and so is never empty, which makes such a folder count as incomplete.
bool holds(const std::filesystem::path& file, const std::string& text) {
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return held == text;
}

} // namespace

bool write_bench_cases(const std::filesystem::path& folder, std::uint64_t seed) {
    const std::string marker = complete_marker(seed);
    // The comparison covers the whole text, so another seed, or a renamed, added or reordered
    // entry, causes everything to be written again.
    if (holds(folder / "cases", marker)) {
        return false;
    }
    std::filesystem::create_directories(folder);
    for (const weights_case& c : weights_cases()) {
        write_weights_case(folder, c);
    }
    // Advances once per input, in table order, which ties each file's data to its position. The
    // weights take no seed.
    std::uint64_t input_seed = seed;
    for (const input_case& c : input_cases()) {
        write_input_case(folder, c, input_seed++);
    }
    for (const bench_run& run : bench_runs()) {
        // The subfolder has to exist before the configuration is written into it.
        std::filesystem::create_directories(folder / run.name);
        // The weights and input paths start with ../ because the program runs inside the
        // subfolder, one level below the shared files. The output name has no folder part, so the
        // result lands in the subfolder, where extrap_bench removes it after each run.
        example::write_run_configuration(folder / run.name / "korva_use_in",
                                         {"korva benchmark run " + run.name, run.description},
                                         "../" + run.weights, run.fromregular,
                                         "out_" + run.name + ".nc", "../" + run.input);
    }
    // Written last: a folder with this file holds complete cases of this seed.
    std::ofstream(folder / "cases") << marker;
    return true;
}

} // namespace korva::bench
