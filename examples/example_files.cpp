/*
 * Writes made-up weights files, input data files and run configurations for korva. Each netCDF
 * writer keeps one order: create the file, define dimensions, variables and attributes, call
 * end_def, put the values, close. Cell geometry comes from describe, and the fields add noise from
 * a seeded stream to example_sst. The noise is drawn cell by cell inside the write loops, so the
 * order of those loops is part of what makes a file reproducible.
 */
#include "example_files.hpp"

#include "example_netcdf.hpp"

#include <fstream>
#include <random>
#include <stdexcept>

namespace korva::example {

const convention_names& names_of(const std::string& conventions) {
    for (const convention_names* names : {&korva_names, &kob_names}) {
        if (names->conventions == conventions) {
            return *names;
        }
    }
    throw std::runtime_error("unknown weights file convention '" + conventions + "'");
}

namespace {

// Both corner dimensions of a weights file have this length, so the corner arrays that describe
// returns must hold four values for each cell.
constexpr int corners_per_cell = 4;

// Needs the three named dimensions to be defined already and the file still in definition mode;
// write_grid fills the same variables after end_def.
void define_grid(netcdf_file& file, const grid_var_names& names, const std::string& size,
                 const std::string& corners, const std::string& rank) {
    file.def_var(names.dims, NC_INT, {rank});
    file.def_var(names.imask, NC_INT, {size});
    for (const char* var : {names.center_lat, names.center_lon}) {
        file.def_var(var, NC_DOUBLE, {size});
        file.put_att(var, "units", "degrees");
    }
    for (const char* var : {names.corner_lat, names.corner_lon}) {
        // The corner index varies fastest: corner c of cell k is value 4 * k + c, so the corners
        // of cell 2 are values 8 to 11.
        file.def_var(var, NC_DOUBLE, {size, corners});
        file.put_att(var, "units", "degrees");
    }
    file.def_var(names.area, NC_DOUBLE, {size});
    file.put_att(names.area, "units", "square radians");
    file.def_var(names.frac, NC_DOUBLE, {size});
    file.put_att(names.frac, "units", "unitless");
}

void write_grid(netcdf_file& file, const grid_var_names& names, const latlon_grid& grid,
                const std::vector<int>& mask, const std::vector<double>& frac) {
    const grid_cells cells = describe(grid);
    // Two values, nx before ny, to fill the rank dimension that write_weights defines with length
    // 2.
    file.put(names.dims, std::vector<int>{grid.nx, grid.ny});
    file.put(names.imask, mask);
    file.put(names.center_lat, cells.center_lat);
    file.put(names.center_lon, cells.center_lon);
    file.put(names.corner_lat, cells.corner_lat);
    file.put(names.corner_lon, cells.corner_lon);
    file.put(names.area, cells.area);
    file.put(names.frac, frac);
}

// The weights of a map apart: the first of each link, and the others of each link together.
struct split {
    std::vector<double> first, later;
};

// Relies on the weights lying link after link. With three weights per link, values 0 and 3 go to
// first and 1, 2, 4, 5 to later, so each part keeps the order of the links. num_wgts must not be
// 0, as it is the divisor of the remainder.
split split_weights_of(const remap_links& map) {
    split parts;
    const std::size_t per_link = static_cast<std::size_t>(map.num_wgts);
    for (std::size_t w = 0; w < map.weights.size(); ++w) {
        (w % per_link == 0 ? parts.first : parts.later).push_back(map.weights[w]);
    }
    return parts;
}

// A pseudo-random number in [-1, 1) per call, the same sequence for a seed on every
// platform: the top 53 bits of a 64-bit Mersenne twister, whose output the standard fixes.
class noise_source {
  public:
    explicit noise_source(std::uint64_t seed) : engine_(seed) {}
    // The shift leaves an integer from 0 to 2^53 - 1, which a double holds exactly. Scaling by
    // 2^-52 gives [0, 2) and the subtraction [-1, 1): 0 becomes -1, 2^52 becomes 0, and the
    // largest becomes 1 - 2^-52.
    double next() { return static_cast<double>(engine_() >> 11) * 0x1p-52 - 1.0; }

  private:
    std::mt19937_64 engine_;
};

// Writes the example field "sst" level by level, as type T: at the cells of grid for each day,
// the example sea surface temperature plus the field's noise over the ocean, the fill value on
// land and in the field's gaps. One level is held at a time, so that files of many levels are
// written in little memory.
template <class T>
void put_field(netcdf_file& file, const latlon_grid& grid, const std::vector<int>& mask,
               const std::vector<double>& days, const input_field& field, T fill_value) {
    const grid_cells cells = describe(grid);
    noise_source noise(field.seed);
    noise_source gaps(field.seed + 1);
    // Maps a draw from [-1, 1) to [0, 1) and compares it with the fraction: at 0.25 a draw below
    // -0.5 makes a gap. A fraction of 0 draws nothing, and one of 1 makes a gap of every ocean
    // cell.
    const auto gap = [&] {
        return field.missing_fraction > 0.0 && 0.5 * (gaps.next() + 1.0) < field.missing_fraction;
    };
    std::vector<T> values(cells.area.size());
    // One record of ny by nx values, longitude fastest; the cells from describe have to be in that
    // same order.
    const std::vector<std::size_t> count{1, static_cast<std::size_t>(grid.ny),
                                         static_cast<std::size_t>(grid.nx)};
    for (std::size_t level = 0; level < days.size(); ++level) {
        // With change_every 3 the levels 2, 5, 8 and so on are changed. The test for above zero
        // comes first, so that 0 never becomes the divisor.
        const bool changed = field.change_every > 0 &&
                             (level + 1) % static_cast<std::size_t>(field.change_every) == 0;
        // The mask chosen here is indexed by every cell below without a check, so changed_mask
        // needs one entry per cell whenever change_every is above zero.
        const std::vector<int>& ocean = changed ? field.changed_mask : mask;
        for (std::size_t k = 0; k < cells.area.size(); ++k) {
            // The noise is drawn on land too, and even when field.noise is 0, so a different mask
            // leaves the noise of the other cells as it was.
            const double sst = example_sst(cells.center_lon[k], cells.center_lat[k], days[level]) +
                               field.noise * noise.next();
            // gap() is reached only at ocean cells, so the stream of gaps advances by ocean cell,
            // unlike the noise; a different mask therefore moves the gaps that follow.
            values[k] = ocean[k] == 1 && !gap() ? static_cast<T>(sst) : fill_value;
        }
        file.put("sst", {level, 0, 0}, count, values);
    }
}

} // namespace

// The sizes all come from map, so its arrays must agree: one mask and one fraction value per cell,
// one source and one destination address per link, and num_wgts weights per link.
void write_weights(const std::filesystem::path& path, const remap_links& map,
                   const convention_names& names, const map_description& description) {
    netcdf_file file = netcdf_file::create(path);
    file.put_att("", "title", description.title);
    file.put_att("", "normalization", description.normalization);
    file.put_att("", "map_method", description.map_method);
    file.put_att("", "conventions", names.conventions);
    file.put_att("", names.source_grid, description.source_grid);
    file.put_att("", names.dest_grid, description.dest_grid);

    file.def_dim(names.src_grid_size, static_cast<std::size_t>(map.src.size()));
    file.def_dim(names.dst_grid_size, static_cast<std::size_t>(map.dst.size()));
    file.def_dim(names.src_grid_corners, corners_per_cell);
    file.def_dim(names.dst_grid_corners, corners_per_cell);
    file.def_dim(names.src_grid_rank, 2);
    file.def_dim(names.dst_grid_rank, 2);
    file.def_dim(names.num_links, map.src_address.size());
    file.def_dim(names.num_wgts, static_cast<std::size_t>(map.num_wgts));
    // A second weights variable needs both a convention that names one and more than one weight
    // per link. With a single weight its dimension would have length 0, which is the value of
    // NC_UNLIMITED and would ask for an unlimited dimension.
    const bool split_weights = names.later_weights != nullptr && map.num_wgts > 1;
    if (split_weights) {
        file.def_dim(names.later_weights_dim, static_cast<std::size_t>(map.num_wgts - 1));
    }

    define_grid(file, names.src, names.src_grid_size, names.src_grid_corners, names.src_grid_rank);
    define_grid(file, names.dst, names.dst_grid_size, names.dst_grid_corners, names.dst_grid_rank);
    file.def_var(names.src_address, NC_INT, {names.num_links});
    file.def_var(names.dst_address, NC_INT, {names.num_links});
    // The package's layout keeps all weights of a link together; the other keeps the first
    // weight apart, with the others (if any) in a variable of their own.
    if (names.later_weights == nullptr) {
        file.def_var(names.weights, NC_DOUBLE, {names.num_links, names.num_wgts});
    } else {
        file.def_var(names.weights, NC_DOUBLE, {names.num_links});
    }
    if (split_weights) {
        file.def_var(names.later_weights, NC_DOUBLE, {names.num_links, names.later_weights_dim});
    }
    file.end_def();

    write_grid(file, names.src, map.src, map.src_mask, map.src_frac);
    write_grid(file, names.dst, map.dst, map.dst_mask, map.dst_frac);
    file.put(names.src_address, map.src_address);
    file.put(names.dst_address, map.dst_address);
    if (split_weights) {
        const split first_and_later = split_weights_of(map);
        file.put(names.weights, first_and_later.first);
        file.put(names.later_weights, first_and_later.later);
    } else {
        // Serves two cases: the layout that keeps all weights together, and the split layout with
        // a single weight per link, where map.weights already holds just the first weights.
        file.put(names.weights, map.weights);
    }
    file.close();
}

void write_input(const std::filesystem::path& path, const latlon_grid& grid,
                 const std::vector<int>& mask, const std::vector<double>& days,
                 const input_field& field) {
    // Checked before the file is created, so a refused type leaves whatever is at path untouched.
    if (field.type != NC_FLOAT && field.type != NC_DOUBLE) {
        throw std::runtime_error("write_input: the field is stored as NC_FLOAT or NC_DOUBLE");
    }
    constexpr float fill_value = 1.0e20f;
    netcdf_file file = netcdf_file::create(path);
    file.put_att("", "title", "korva example: an invented weekly sea surface temperature");
    file.put_att("", "history", "made up by make_example for the korva example");
    file.def_dim("time", NC_UNLIMITED);
    file.def_dim("lat", static_cast<std::size_t>(grid.ny));
    file.def_dim("lon", static_cast<std::size_t>(grid.nx));
    file.def_var("time", NC_DOUBLE, {"time"});
    file.put_att("time", "units", "days since 2000-01-01 00:00:00");
    file.put_att("time", "calendar", "standard");
    file.def_var("lat", NC_DOUBLE, {"lat"});
    file.put_att("lat", "units", "degrees_north");
    file.def_var("lon", NC_DOUBLE, {"lon"});
    file.put_att("lon", "units", "degrees_east");
    file.def_var("sst", field.type, {"time", "lat", "lon"});
    file.put_att("sst", "long_name", "sea surface temperature");
    file.put_att("sst", "units", "degC");
    // netCDF requires _FillValue to have the type of its variable, hence field.type here and not a
    // fixed one.
    file.put_att("sst", "_FillValue", field.type, fill_value);
    file.end_def();

    std::vector<double> lat, lon;
    for (int j = 0; j < grid.ny; ++j) {
        lat.push_back(grid.center_lat(j));
    }
    for (int i = 0; i < grid.nx; ++i) {
        lon.push_back(grid.center_lon(i));
    }
    const std::size_t levels = days.size();
    file.put("lat", lat);
    file.put("lon", lon);
    // The unlimited time dimension has no records yet, so the count says how many to write.
    // put_field then fills the field at these same records, one level at a time.
    file.put("time", {0}, {levels}, days);
    if (field.type == NC_FLOAT) {
        put_field(file, grid, mask, days, field, fill_value);
    } else {
        // Widening the float keeps the data equal to the _FillValue attribute. The double literal
        // 1.0e20 would be a slightly different number, and the land cells would not compare equal
        // to the fill value.
        put_field(file, grid, mask, days, field, static_cast<double>(fill_value));
    }
    file.close();
}

// Of field only noise and seed are used here: the variables are stored as float whatever its type
// says, and the missing fraction and changed mask have no effect.
void write_layered_input(const std::filesystem::path& path, const latlon_grid& grid,
                         const std::vector<int>& mask, double day,
                         const std::vector<double>& depths, const std::vector<std::string>& names,
                         const input_field& field) {
    constexpr float fill_value = 1.0e20f;
    netcdf_file file = netcdf_file::create(path);
    file.put_att("", "title", "korva benchmark: a month of an invented ocean model's output");
    file.put_att("", "history", "made up by the korva benchmark");
    file.def_dim("time", NC_UNLIMITED);
    file.def_dim("depth", depths.size());
    file.def_dim("lat", static_cast<std::size_t>(grid.ny));
    file.def_dim("lon", static_cast<std::size_t>(grid.nx));
    file.def_var("time", NC_DOUBLE, {"time"});
    file.put_att("time", "units", "days since 2000-01-01 00:00:00");
    file.def_var("depth", NC_DOUBLE, {"depth"});
    file.put_att("depth", "units", "m");
    file.def_var("lat", NC_DOUBLE, {"lat"});
    file.put_att("lat", "units", "degrees_north");
    file.def_var("lon", NC_DOUBLE, {"lon"});
    file.put_att("lon", "units", "degrees_east");
    for (const std::string& name : names) {
        file.def_var(name, NC_FLOAT, {"time", "depth", "lat", "lon"});
        file.put_att(name, "units", "degC");
        file.put_att(name, "_FillValue", NC_FLOAT, fill_value);
    }
    file.end_def();

    const grid_cells cells = describe(grid);
    std::vector<double> lat, lon;
    for (int j = 0; j < grid.ny; ++j) {
        lat.push_back(grid.center_lat(j));
    }
    for (int i = 0; i < grid.nx; ++i) {
        lon.push_back(grid.center_lon(i));
    }
    file.put("lat", lat);
    file.put("lon", lon);
    file.put("depth", depths);
    file.put("time", {0}, {1}, std::vector<double>{day});
    // One stream serves all variables and depths, in the order variable, depth, cell. Adding a
    // depth therefore changes the noise of every variable after the first.
    noise_source noise(field.seed);
    std::vector<float> values(cells.area.size());
    const std::vector<std::size_t> count{1, 1, static_cast<std::size_t>(grid.ny),
                                         static_cast<std::size_t>(grid.nx)};
    for (std::size_t v = 0; v < names.size(); ++v) {
        for (std::size_t d = 0; d < depths.size(); ++d) {
            for (std::size_t k = 0; k < cells.area.size(); ++k) {
                // For variable 2 at a depth of 10 the terms are -1 and +2, so the value is the
                // surface temperature plus 1, before noise.
                const double value = example_sst(cells.center_lon[k], cells.center_lat[k], day) -
                                     0.1 * depths[d] + static_cast<double>(v) +
                                     field.noise * noise.next();
                values[k] = mask[k] == 1 ? static_cast<float>(value) : fill_value;
            }
            // The start picks record 0 and layer d, and the count covers one whole horizontal
            // layer, which is all that values holds.
            file.put(names[v], {0, d, 0, 0}, count, values);
        }
    }
    file.close();
}

void write_run_configuration(const std::filesystem::path& path,
                             const std::vector<std::string>& comment, const std::string& weights,
                             bool fromregular, const std::string& outfile,
                             const std::string& infile) {
    std::ofstream out(path);
    for (const std::string& line : comment) {
        out << "! " << line << '\n';
    }
    // A Fortran namelist group: it opens with & and its name and ends with the slash, with
    // logicals as .true. or .false. The strings go between single quotes as they are, so they must
    // not contain one.
    out << "&remap_inputs\n"
        << "  remap_wgt   = '" << weights << "'\n"
        << "  infile      = '" << infile << "'\n"
        << "  invertlat   = .false.\n"
        << "  var         = 'sst'\n"
        << "  fromregular = " << (fromregular ? ".true." : ".false.") << '\n'
        << "  outfile     = '" << outfile << "'\n"
        << "/\n";
    // Flushing first brings out errors of text still buffered. A file that could not be opened is
    // caught here as well, since the stream stays failed through all the writes above.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace korva::example
