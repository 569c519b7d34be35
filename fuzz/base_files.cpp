/*
 * Makes the valid weights and input files that the fuzz targets then edit or damage. Fixtures
 * describe the maps, base_weights_file writes them to disk, and weights_model reads those same
 * files back as models. fitting_source takes the grid extents from a weights model so that
 * input_model can build a field of matching size. The paths and weights models are shared by all
 * later runs in the process, so a target edits a copy.
 */
#include "base_files.hpp"

#include "fuzz_run.hpp"
#include "weights_fixture.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace korva::fuzz {

namespace {

testing::weights_fixture weights_fixture_of(unsigned variant, bool second_convention) {
    testing::weights_fixture map;
    if (second_convention) {
        map.conventions = "TELV-KOB";
    }
    switch (variant) {
    case 1:
        map.normalization = "destarea";
        map.num_wts = 3;
        // Six links of three weights each, so the list has to hold 6 * num_wts = 18 values.
        map.weights = {0.5,  0.1, 0.2, 0.5,  0.1, 0.2, 1.0, 0.0,  0.0,
                       0.75, 0.1, 0.2, 0.25, 0.0, 0.0, 1.0, -0.1, 0.3};
        break;
    case 2:
        map.normalization = "none";
        map.map_method = "Bicubic remapping";
        map.num_wts = 4;
        // The inserts below append, so the fixture's default weights must go first; six links of
        // four then give 24 values.
        map.weights.clear();
        for (const double first : {0.5, 0.5, 1.0, 0.75, 0.25, 1.0}) {
            map.weights.insert(map.weights.end(), {first, 0.1, -0.1, 0.01});
        }
        break;
    case 3:
        map.map_method = "Bilinear remapping";
        map.source.dims = {6};
        break;
    default:
        break;
    }
    return map;
}

} // namespace

const std::filesystem::path& base_weights_file(unsigned variant, bool second_convention) {
    // The first call writes all eight files and later calls only look up a path, so a file changed
    // in place would stay changed for later runs.
    static const std::array<std::array<std::filesystem::path, 4>, 2> paths = [] {
        std::array<std::array<std::filesystem::path, 4>, 2> written;
        for (unsigned convention = 0; convention < 2; ++convention) {
            for (unsigned v = 0; v < 4; ++v) {
                written[convention][v] = work_dir() / ("base-" + std::to_string(convention) + "-" +
                                                       std::to_string(v) + ".nc");
                testing::write_weights(written[convention][v],
                                       weights_fixture_of(v, convention == 1));
            }
        }
        return written;
    }();
    return paths[second_convention ? 1 : 0][variant % 4];
}

const nc_model& weights_model(unsigned variant, bool second_convention) {
    static const std::array<std::array<nc_model, 4>, 2> models = [] {
        std::array<std::array<nc_model, 4>, 2> read;
        for (unsigned convention = 0; convention < 2; ++convention) {
            for (unsigned v = 0; v < 4; ++v) {
                // Asking for the path writes the files if need be, so either function may be
                // called first.
                read[convention][v] = read_model(base_weights_file(v, convention == 1));
            }
        }
        return read;
    }();
    return models[second_convention ? 1 : 0][variant % 4];
}

source_extents fitting_source(const nc_model& weights) {
    const nc_variable* dims = weights.find_var("src_grid_dims");
    if (dims == nullptr || dims->values.empty()) {
        return {};
    }
    const std::size_t rank = weights.value_count(*dims);
    // The rank and the number of stored values can disagree in an edited model, so the index
    // wraps: rank 2 with the single value 5 gives 5 by 5. The empty check above keeps the modulo
    // from dividing by zero.
    const auto extent = [&](std::size_t k) { return dims->values[k % dims->values.size()]; };
    // NaN fails both comparisons, so the casts below only see values from 1 to 64.
    const auto small = [](double e) { return e >= 1.0 && e <= 64.0; };
    if (rank == 1 && small(extent(0))) {
        return {static_cast<std::size_t>(extent(0)), 0};
    }
    if (rank >= 2 && small(extent(0)) && small(extent(1))) {
        return {static_cast<std::size_t>(extent(0)), static_cast<std::size_t>(extent(1))};
    }
    return {};
}

nc_model input_model(std::size_t nlon, std::size_t nlat) {
    nc_model model;
    model.add_dim("time", 2, true);
    if (nlat > 0) {
        model.add_dim("lat", nlat);
    }
    model.add_dim("lon", nlon);
    model.global_atts = {{"title", NC_CHAR, "fuzz input", {}},
                         {"history", NC_CHAR, "written by a fuzz target", {}}};

    model.add_var("time", NC_DOUBLE, {"time"}, {0.0, 6.0});
    model.add_text_att("time", "units", "hours since 2000-01-01");
    model.add_text_att("time", "calendar", "standard");
    model.add_number_att("time", "_FillValue", NC_DOUBLE, {-1.0});

    std::vector<double> field;
    // Two time levels of the grid. With nlat 0 the maximum counts one row, so 6 by 0 gives 12
    // values, as 3 by 2 does, from -3.0 to 13.5.
    for (std::size_t k = 0; k < 2 * nlon * std::max<std::size_t>(nlat, 1); ++k) {
        field.push_back(1.5 * static_cast<double>(k) - 3.0);
    }
    model.add_var("sst", NC_FLOAT,
                  nlat > 0 ? std::vector<std::string>{"time", "lat", "lon"}
                           : std::vector<std::string>{"time", "lon"},
                  field);
    model.add_text_att("sst", "long_name", "sea surface temperature");
    model.add_text_att("sst", "units", "K");
    model.add_number_att("sst", "_FillValue", NC_FLOAT, {1.0e20});
    model.add_number_att("sst", "missing_value", NC_FLOAT, {1.0e20});
    model.add_number_att("sst", "scale_factor", NC_DOUBLE, {1.0});
    return model;
}

} // namespace korva::fuzz
