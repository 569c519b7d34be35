// Bad inputs through the real programs, one row each: the run stops with status 1 and a last
// line that names the problem, or, for NaN and infinite values, it runs to the documented
// result. Either way every file in the run's folder is left exactly as it was: the files the
// run reads, and an output of an earlier run, which only a run that ends normally replaces;
// and no file is left behind.

#include "memory_checkers.hpp"
#include "message_lines.hpp"
#include "nc_reader.hpp"
#include "nc_writer.hpp"
#include "output_checks.hpp"
#include "run_exe.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::weights_fixture;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The files of one run in a folder of its own; a small file system mounted in the folder for
// the run is unmounted before the folder is removed.
struct run_files {
    testing::temp_dir dir;
    std::optional<fs::path> mount_point;
    std::optional<fs::path> outside; // a folder of the run on another file system, removed after
    std::uintmax_t input_size = 0;   // for a row that cuts the input short: its size before

    fs::path weights() const { return dir / "weights.nc"; }
    fs::path input() const { return dir / "input.nc"; }
    fs::path config() const { return dir / "korva_use_in"; }

    ~run_files() {
        if (mount_point) {
            umount2(mount_point->c_str(), MNT_DETACH);
        }
        if (outside) {
            std::error_code error;
            fs::remove_all(*outside, error);
        }
    }
};

// The input field: sst(time, lat, lon) on the fixture's 3 x 2 source grid, level t holding
// (t * 9 + 1) times the cell numbers 1 to 6: 1, 2, ..., 6, then 10, 20, ..., 60 (times
// scale).
struct input_layout {
    std::size_t levels = 2;
    nc_type type = NC_DOUBLE;
    std::string var = "sst";
    int mode = NC_CLOBBER;
    double scale = 1.0;
};

void write_input(const fs::path& path, const input_layout& layout = {}) {
    testing::nc_writer file(path, layout.mode);
    file.dim("time", NC_UNLIMITED);
    file.dim("lat", 2);
    file.dim("lon", 3);
    file.var("time", NC_DOUBLE, {"time"});
    file.text_att("time", "units", "days since 2000-01-01");
    file.var(layout.var, layout.type, {"time", "lat", "lon"});
    std::vector<double> times, values;
    for (std::size_t t = 0; t < layout.levels; ++t) {
        times.push_back(static_cast<double>(t));
        for (int c = 1; c <= 6; ++c) {
            values.push_back(layout.scale * static_cast<double>(t * 9 + 1) * c);
        }
    }
    file.put_slab("time", {0}, {layout.levels}, times);
    file.put_slab(layout.var, {0, 0, 0}, {layout.levels, 2, 3}, values);
    file.close();
}

// The values of the run configuration, as they are written between its quotes.
struct config_values {
    std::string remap_wgt = "weights.nc";
    std::string infile = "input.nc";
    std::string var = "sst";
    std::string outfile = "out.nc";
};

std::string config_text(const config_values& config) {
    return "&remap_inputs\n remap_wgt = '" + config.remap_wgt + "'\n infile = '" + config.infile +
           "'\n var = '" + config.var + "'\n fromregular = .false.\n outfile = '" + config.outfile +
           "'\n/\n";
}

// A valid run of the fixture's map on the input above, writing out.nc.
void write_run(const run_files& files, const weights_fixture& map = {},
               const input_layout& input = {}, const config_values& config = {}) {
    testing::write_weights(files.weights(), map);
    write_input(files.input(), input);
    testing::write_text(files.config(), config_text(config));
}

// The output of an earlier run, which a run that stops must leave as it is.
void write_previous_output(const fs::path& path) {
    testing::write_text(path, "the output of an earlier run");
}

// Replaces the file at path by a FIFO.
void make_fifo(const fs::path& path) {
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
}

// The output file the program pid writes in dir, as the program holds it open: a file
// without a name (shown as "#<inode> (deleted)") or of the temporary name of out.nc. The path
// of the program's descriptor of it, under /proc, or nothing while it holds none.
std::optional<fs::path> output_being_written(pid_t pid, const fs::path& dir) {
    const fs::path folder = fs::canonical(dir);
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(descriptors, error)) {
        std::string target = fs::read_symlink(entry.path(), error).string();
        constexpr std::string_view deleted = " (deleted)";
        if (target.ends_with(deleted)) {
            target.resize(target.size() - deleted.size());
        }
        const fs::path path(target);
        const std::string name = path.filename().string();
        if (path.parent_path() == folder &&
            (name.starts_with("#") || name.starts_with(".out.nc.korva-"))) {
            return entry.path();
        }
    }
    return std::nullopt;
}

// Waits until the program pid writes its output file in dir: the run has then read its inputs
// and defined the output, and goes on with its levels. The path of its descriptor of the file.
fs::path wait_for_output(pid_t pid, const fs::path& dir) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (const std::optional<fs::path> output = output_being_written(pid, dir)) {
            return *output;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ADD_FAILURE() << "no output appeared in " << dir;
    return {};
}

// The permissions of the file the path names, through links.
unsigned permissions_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

void cut_to(const fs::path& path, std::uintmax_t size) {
    fs::resize_file(path, size);
}

// Overwrites one byte of the file at path.
void set_byte(const fs::path& path, std::size_t offset, char value) {
    std::string bytes = testing::read_text(path);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] = value;
    testing::write_text(path, bytes);
}

// A socket file at path, as a server leaves it behind.
std::optional<std::string> make_socket(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) {
        return "the folder's path is too long for a socket";
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    close(fd);
    if (!bound) {
        return std::string("cannot make a socket here: ") + std::strerror(error);
    }
    return std::nullopt;
}

// Replaces the attribute name of variable var (empty for a global one) by a number.
void make_attribute_a_number(const fs::path& path, const std::string& var, const char* name) {
    int ncid = 0, varid = NC_GLOBAL;
    const double one = 1.0;
    ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &ncid), NC_NOERR);
    if (!var.empty()) {
        ASSERT_EQ(nc_inq_varid(ncid, var.c_str(), &varid), NC_NOERR);
    }
    ASSERT_EQ(nc_redef(ncid), NC_NOERR);
    ASSERT_EQ(nc_del_att(ncid, varid, name), NC_NOERR);
    ASSERT_EQ(nc_put_att_double(ncid, varid, name, NC_DOUBLE, 1, &one), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

// A weights file that holds the global attributes and the dimensions, with the given lengths
// where they differ from the fixture's, and no variable: the reader sizes its arrays from the
// dimensions before it looks for any variable.
void write_dimensions_only(const fs::path& path, std::map<std::string, std::size_t> lengths,
                           int mode = NC_CLOBBER) {
    std::map<std::string, std::size_t> dims = {{"src_grid_size", 6},    {"dst_grid_size", 4},
                                               {"src_grid_corners", 4}, {"dst_grid_corners", 4},
                                               {"src_grid_rank", 2},    {"dst_grid_rank", 2},
                                               {"num_links", 6},        {"num_wgts", 1}};
    lengths.merge(dims);
    testing::nc_writer file(path, mode);
    const weights_fixture map;
    file.global_text_att("title", map.title);
    file.global_text_att("normalization", map.normalization);
    file.global_text_att("map_method", map.map_method);
    file.global_text_att("conventions", map.conventions);
    file.global_text_att("source_grid", map.source_grid_name);
    file.global_text_att("dest_grid", map.dest_grid_name);
    for (const auto& [name, length] : lengths) {
        file.dim(name, length);
    }
    file.close();
}

// Equal values, NaN equal to NaN.
void expect_values(const std::vector<double>& got, const std::vector<double>& want,
                   const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " " << i << ": " << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]) << what << " " << i;
        }
    }
}

std::uint64_t checksum(const fs::path& path) {
    std::uint64_t hash = 14695981039346656037u; // FNV-1a
    for (const char c : testing::read_text(path)) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    }
    return hash;
}

// Every entry of the folder and its sub-folders: the contents of each regular file, the kind
// of everything else. Only regular files are read, so a FIFO or a device is never opened.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const fs::file_status status = entry.symlink_status();
        std::string what;
        switch (status.type()) {
        case fs::file_type::regular:
            what = "file " + std::to_string(checksum(entry.path()));
            break;
        case fs::file_type::symlink:
            what = "link to " + fs::read_symlink(entry.path()).string();
            break;
        default:
            what = "kind " + std::to_string(static_cast<int>(status.type()));
            break;
        }
        entries[fs::relative(entry.path(), dir).string()] = what;
    }
    return entries;
}

void expect_same_entries(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    for (const auto& [name, what] : before) {
        const auto found = after.find(name);
        if (found == after.end()) {
            ADD_FAILURE() << name << " is gone";
        } else {
            EXPECT_EQ(found->second, what) << name << " changed";
        }
    }
    for (const auto& [name, what] : after) {
        EXPECT_TRUE(before.contains(name)) << name << " is new (" << what << ")";
    }
}

enum class programs { both, korva_use, korva_use_extrap };

struct bad_input {
    std::string name;
    // Writes the run's files; returns why the row cannot run here, or nothing. An output of an
    // earlier run is put at out.nc when the row leaves nothing there.
    std::function<std::optional<std::string>(run_files&)> make;
    // The last lines of a run that stops; empty for a run that ends normally, which writes
    // out.nc, or for a run that a signal ends.
    std::function<std::string(const run_files&)> stop_line;
    // Checks the output of a run that ends normally, or the lines of one that stops.
    std::function<void(const run_files&, const std::string& lines)> check_output = {};
    programs which = programs::both;
    bool limit_memory = false;
    // Done while the program runs; returns the files it changes itself.
    std::function<std::vector<fs::path>(const run_files&, pid_t)> during = {};
    int ended_by_signal = 0; // the signal that ends the run, for a row whose run one ends
    // How the program is started: its environment, the shim, its standard streams.
    std::function<void(const run_files&, testing::exe_options&)> run_as = {};
    // The exit status of a run that ends normally: 1 where its lines cannot be written.
    int end_status = 0;
    // What the run writes on standard error, where run_as collects it.
    std::string standard_error = {};
    // The entries the run changes itself, beside out.nc, known once it has ended.
    std::function<std::vector<fs::path>(const run_files&)> changed_by_the_run = {};
};

void PrintTo(const bad_input& row, std::ostream* out) {
    *out << row.name;
}

using ready = std::optional<std::string>;

std::function<std::string(const run_files&)> line(std::string text) {
    return [text](const run_files&) { return text; };
}

// A stop through the netCDF status check: the line that names what was being done, then the
// library's report of status.
std::function<std::string(const run_files&)> netcdf_error(const std::string& doing, int status) {
    return line(doing + "\n" + testing::netcdf_line(status));
}

// The stop of the file name of the run, cut by the given number of bytes.
std::function<std::string(const run_files&)> truncated(const std::string& name,
                                                       std::uintmax_t cut) {
    return [name, cut](const run_files& f) {
        const std::uintmax_t size = fs::file_size(f.dir / name);
        return "The file " + name + " is truncated: its header places data up to byte " +
               std::to_string(size + cut) + " but the file has only " + std::to_string(size) +
               " bytes";
    };
}

// No stop: the run ends normally.
const auto runs_to_the_end = line("");

// The default map's results, destination cells 1 to 4 of levels 1 and 2.
std::vector<double> expected_field(std::vector<double> level1, std::vector<double> level2) {
    level1.insert(level1.end(), level2.begin(), level2.end());
    return level1;
}

const std::string no_cells = ": the output file cannot hold a grid without cells";

std::vector<bad_input> rows() {
    std::vector<bad_input> table;
    table.push_back({"WeightsFileIsNotNetcdf",
                     [](run_files& f) {
                         write_run(f);
                         testing::write_text(f.weights(), "title = 'not a netCDF file'\n");
                         return ready{};
                     },
                     netcdf_error(" Cannot open the weights file weights.nc", NC_ENOTNC)});
    table.push_back({"InputFileIsNotNetcdf",
                     [](run_files& f) {
                         write_run(f);
                         testing::write_text(f.input(), std::string(4096, '\0'));
                         return ready{};
                     },
                     netcdf_error(" Cannot open the input file input.nc", NC_ENOTNC)});
    // The weights end with remap_matrix: a cut of 8 bytes loses the last weight, which the
    // library would read as 0.
    table.push_back({"TruncatedWeightsFile",
                     [](run_files& f) {
                         write_run(f);
                         cut_to(f.weights(), fs::file_size(f.weights()) - 8);
                         return ready{};
                     },
                     truncated("weights.nc", 8)});
    table.push_back({"TruncatedInputFile",
                     [](run_files& f) {
                         write_run(f);
                         cut_to(f.input(), fs::file_size(f.input()) - 20);
                         return ready{};
                     },
                     truncated("input.nc", 20)});
    table.push_back({"InputFileCutInItsHeader",
                     [](run_files& f) {
                         write_run(f);
                         cut_to(f.input(), 40);
                         return ready{};
                     },
                     line("The file input.nc is truncated: its netCDF header is cut short")});
    table.push_back({"NormalizationIsANumber",
                     [](run_files& f) {
                         write_run(f);
                         make_attribute_a_number(f.weights(), "", "normalization");
                         return ready{};
                     },
                     netcdf_error(" Cannot read the attribute normalization of the weights "
                                  "file weights.nc",
                                  NC_ECHAR)});
    table.push_back({"LatitudeUnitsAreANumber",
                     [](run_files& f) {
                         write_run(f);
                         make_attribute_a_number(f.weights(), "dst_grid_center_lat", "units");
                         return ready{};
                     },
                     netcdf_error(" Cannot read the attribute units of the variable "
                                  "dst_grid_center_lat of the weights file weights.nc",
                                  NC_ECHAR)});
    table.push_back({"InputFieldOf64BitIntegers",
                     [](run_files& f) {
                         write_run(f, {}, {.type = NC_INT64, .mode = NC_CLOBBER | NC_64BIT_DATA});
                         return ready{};
                     },
                     line("Problem with input data type")});
    // Grid order, the variable and its layout: stops before anything is written.
    table.push_back(
        {"LongitudesFromMinus180OnAGridFrom0",
         [](run_files& f) {
             weights_fixture map;
             map.source = testing::regular_grid(360, 2, 0.0, -5.0, 1.0);
             write_run(f, map);
             testing::nc_writer input(f.input());
             input.dim("time", NC_UNLIMITED);
             input.dim("lat", 2);
             input.dim("lon", 360);
             input.var("time", NC_DOUBLE, {"time"});
             input.var("lon", NC_DOUBLE, {"lon"});
             input.text_att("lon", "units", "degrees_east");
             input.var("sst", NC_DOUBLE, {"time", "lat", "lon"});
             std::vector<double> lon(360);
             for (std::size_t i = 0; i < lon.size(); ++i) {
                 lon[i] = -180.0 + static_cast<double>(i);
             }
             input.put("lon", lon);
             input.put_slab("time", {0}, {1}, {0.0});
             input.put_slab("sst", {0, 0, 0}, {1, 2, 360}, std::vector<double>(720, 280.0));
             return ready{};
         },
         line("The longitudes lon of the input file start at -180, the columns of the source grid "
              "at 0: the same columns shifted by 180; the input file must start at the grid's "
              "first longitude, 0")});
    table.push_back({"WeightsOfAnotherGenerator",
                     [](run_files& f) {
                         weights_fixture map;
                         map.omit = {"conventions", "normalization"};
                         map.map_method = "Conservative";
                         write_run(f, map);
                         return ready{};
                     },
                     netcdf_error(" The weights file weights.nc looks like another generator's "
                                  "map: korva_import weights.nc NEW.nc converts it "
                                  "(korva.Weights.imported in Python)\n Cannot read the "
                                  "attribute normalization of the weights file weights.nc",
                                  NC_ENOTATT)});
    table.push_back({"VariableNotInTheFile",
                     [](run_files& f) {
                         write_run(f);
                         testing::nc_writer input(f.input());
                         input.dim("time", NC_UNLIMITED);
                         input.dim("lat", 2);
                         input.dim("lon", 3);
                         input.var("time", NC_DOUBLE, {"time"});
                         input.var("tos", NC_DOUBLE, {"time", "lat", "lon"});
                         for (int k = 1; k <= 21; ++k) {
                             input.var("tos_" + std::to_string(k), NC_DOUBLE, {"lat", "lon"});
                         }
                         return ready{};
                     },
                     netcdf_error(" The input file input.nc holds the variables time, tos, "
                                  "tos_1, tos_2, tos_3, tos_4, tos_5, tos_6, tos_7, tos_8, "
                                  "tos_9, tos_10, tos_11, tos_12, tos_13, tos_14, tos_15, tos_16, "
                                  "tos_17, tos_18 and 3 more\n Cannot find the variable sst of "
                                  "the input file input.nc",
                                  NC_ENOTVAR)});
    table.push_back(
        {"FieldOfFourDimensions",
         [](run_files& f) {
             write_run(f);
             testing::nc_writer input(f.input());
             input.dim("time", NC_UNLIMITED);
             input.dim("depth", 2);
             input.dim("lat", 2);
             input.dim("lon", 3);
             input.var("sst", NC_DOUBLE, {"time", "depth", "lat", "lon"});
             return ready{};
         },
         line(" The variable sst of the input file input.nc has the dimensions (time, depth, lat, "
              "lon)\nInput files should have (lon) or (lon,lat) or (lon,time)          or "
              "(lon,lat,time) dimensions")});
    table.push_back({"GridTooLargeForMemory",
                     [](run_files& f) {
                         write_run(f);
                         write_dimensions_only(f.weights(), {{"src_grid_size", 2147483647}},
                                               NC_CLOBBER | NC_64BIT_OFFSET);
                         return ready{};
                     },
                     line("Cannot allocate src_grid_center_lat: 2147483647 elements do not fit "
                          "in memory"),
                     {},
                     programs::both,
                     true});
    table.push_back({"LinkCountBeyond32Bits",
                     [](run_files& f) {
                         write_run(f);
                         write_dimensions_only(f.weights(), {{"num_links", 4294967296}},
                                               NC_CLOBBER | NC_64BIT_DATA);
                         return ready{};
                     },
                     line("The dimension num_links has the length 4294967296, more than the "
                          "largest count 2147483647")});
    // Grids without cells need a second unlimited dimension, hence the netCDF-4 format; the
    // input field of no longitude has its longitude as the unlimited dimension.
    table.push_back(
        {"SourceGridWithoutCells",
         [](run_files& f) {
             weights_fixture map;
             map.mode = NC_CLOBBER | NC_NETCDF4;
             map.source = testing::regular_grid(0, 1, 0.0, 0.0, 1.0);
             map.source.dims = {0};
             map.src_address = map.dst_address = {};
             map.weights = {};
             write_run(f, map);
             testing::nc_writer input(f.input());
             input.dim("lon", NC_UNLIMITED);
             input.var("sst", NC_DOUBLE, {"lon"});
             input.close();
             return ready{};
         },
         line("The source grid has no cells along the output dimension inx" + no_cells)});
    table.push_back(
        {"DestinationGridWithoutCells",
         [](run_files& f) {
             weights_fixture map;
             map.mode = NC_CLOBBER | NC_NETCDF4;
             map.destination = testing::regular_grid(2, 0, 0.0, 0.0, 1.0);
             map.src_address = map.dst_address = {};
             map.weights = {};
             write_run(f, map);
             return ready{};
         },
         line("The destination grid has no cells along the output dimension y" + no_cells)});
    // NaN and infinite values are used as they are: they reach the output where the
    // arithmetic carries them, and a NaN in the remapped source mask does not mark a cell
    // missing.
    table.push_back({"NanWeight",
                     [](run_files& f) {
                         weights_fixture map;
                         map.weights[0] = nan;
                         write_run(f, map);
                         return ready{};
                     },
                     runs_to_the_end,
                     [](const run_files& f, const std::string&) {
                         expect_values(testing::nc_reader(f.dir / "out.nc").values("sst"),
                                       expected_field({nan, 3, 4.25, 6}, {nan, 30, 42.5, 60}),
                                       "sst");
                     }});
    table.push_back({"InfiniteWeight",
                     [](run_files& f) {
                         weights_fixture map;
                         map.weights[2] = inf;
                         write_run(f, map);
                         return ready{};
                     },
                     runs_to_the_end,
                     [](const run_files& f, const std::string&) {
                         expect_values(testing::nc_reader(f.dir / "out.nc").values("sst"),
                                       expected_field({1.5, inf, 4.25, 6}, {15, inf, 42.5, 60}),
                                       "sst");
                     }});
    table.push_back({"NanDestinationCentre",
                     [](run_files& f) {
                         weights_fixture map;
                         map.destination.center_lat[1] = nan;
                         map.destination.center_lon[2] = -inf;
                         write_run(f, map);
                         return ready{};
                     },
                     line(""),
                     [](const run_files& f, const std::string&) {
                         const std::vector<double> lat =
                             testing::nc_reader(f.dir / "out.nc").values("latitude");
                         const std::vector<double> lon =
                             testing::nc_reader(f.dir / "out.nc").values("longitude");
                         EXPECT_FALSE(std::isnan(lat[0]));
                         EXPECT_TRUE(std::isnan(lat[1]));
                         EXPECT_EQ(lon[2], -inf);
                         expect_values(testing::nc_reader(f.dir / "out.nc").values("sst"),
                                       expected_field({1.5, 3, 4.25, 6}, {15, 30, 42.5, 60}),
                                       "sst");
                     }});
    // korva_use_extrap: destination cell 4, at (25, 5) degrees, is inactive and so filled
    // from the nearest valid source cell, cell 5 moved to (24, 5); a source centre whose
    // distance is not a number is never a donor, and a destination centre that has no distance
    // to any source cell has no donor and keeps the missing value.
    const auto extrap_map = [] {
        weights_fixture map;
        map.destination.mask[3] = 0;
        map.source.center_lon[4] = 24.0;
        return map;
    };
    table.push_back({"NanSourceCentreIsNoDonor",
                     [extrap_map](run_files& f) {
                         weights_fixture map = extrap_map();
                         map.source.center_lat[4] = nan;
                         write_run(f, map);
                         return ready{};
                     },
                     runs_to_the_end,
                     [](const run_files& f, const std::string&) {
                         // Without the NaN, cell 5 would give 5 and 50.
                         expect_values(testing::nc_reader(f.dir / "out.nc").values("sst"),
                                       expected_field({1.5, 3, 4.25, 6}, {15, 30, 42.5, 60}),
                                       "sst");
                     },
                     programs::korva_use_extrap});
    table.push_back({"InfiniteSourceCentreIsNoDonor",
                     [extrap_map](run_files& f) {
                         weights_fixture map = extrap_map();
                         map.source.center_lon[4] = inf;
                         write_run(f, map);
                         return ready{};
                     },
                     runs_to_the_end,
                     [](const run_files& f, const std::string&) {
                         expect_values(testing::nc_reader(f.dir / "out.nc").values("sst"),
                                       expected_field({1.5, 3, 4.25, 6}, {15, 30, 42.5, 60}),
                                       "sst");
                     },
                     programs::korva_use_extrap});
    table.push_back({"NanDestinationCentreHasNoDonor",
                     [extrap_map](run_files& f) {
                         weights_fixture map = extrap_map();
                         map.destination.center_lat[3] = nan;
                         write_run(f, map);
                         return ready{};
                     },
                     runs_to_the_end,
                     [](const run_files& f, const std::string&) {
                         expect_values(testing::nc_reader(f.dir / "out.nc").values("sst"),
                                       expected_field({1.5, 3, 4.25, testing::missing},
                                                      {15, 30, 42.5, testing::missing}),
                                       "sst");
                     },
                     programs::korva_use_extrap});

    table.push_back({"OutputFolderDoesNotExist",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = "no_such_folder/out.nc"});
                         return ready{};
                     },
                     line("Cannot create the output file no_such_folder/out.nc: No such file or "
                          "directory")});
    table.push_back({"OutputIsAFolder",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = "a_folder"});
                         fs::create_directory(f.dir / "a_folder");
                         return ready{};
                     },
                     line("The output file a_folder is a folder, not a regular file: choose "
                          "another outfile")});
    // Permissions bind the program, the superuser's too (it gives up its rights for the row).
    {
        bad_input row{"OutputInAReadOnlyFolder",
                      [](run_files& f) -> ready {
                          if (const auto reason = testing::permissions_untestable()) {
                              return reason;
                          }
                          write_run(f, {}, {}, {.outfile = "read_only/out.nc"});
                          fs::create_directory(f.dir / "read_only");
                          fs::permissions(f.dir / "read_only",
                                          fs::perms::owner_read | fs::perms::owner_exec);
                          return ready{};
                      },
                      line("Cannot create the output file read_only/out.nc in the folder "
                           "read_only: Permission denied")};
        row.run_as = [](const run_files&, testing::exe_options& options) {
            options.bound_by_permissions = true;
        };
        table.push_back(row);
        row.name = "OutputThatMayNotBeWritten";
        row.make = [](run_files& f) -> ready {
            if (const auto reason = testing::permissions_untestable()) {
                return reason;
            }
            write_run(f);
            write_previous_output(f.dir / "out.nc");
            fs::permissions(f.dir / "out.nc", fs::perms::owner_read);
            return ready{};
        };
        row.stop_line = line("Cannot create the output file out.nc: Permission denied");
        table.push_back(row);
    }
    table.push_back({"OutputIsTheInputFile",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = "input.nc"});
                         return ready{};
                     },
                     line("The output file input.nc is the input file input.nc: choose another "
                          "outfile")});
    table.push_back({"OutputIsTheWeightsFile",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = "./weights.nc"});
                         return ready{};
                     },
                     line("The output file ./weights.nc is the weights file weights.nc: choose "
                          "another outfile")});
    // 500 levels of 10 values need about 40 kB, in a file system of 16 kB.
    table.push_back({"FullDiskWhileWritingTheOutput",
                     [](run_files& f) -> ready {
                         const fs::path full = f.dir / "full";
                         fs::create_directory(full);
                         if (mount("korva-test", full.c_str(), "tmpfs", 0, "size=16k") != 0) {
                             return std::string("cannot mount a small tmpfs here: ") +
                                    std::strerror(errno);
                         }
                         f.mount_point = full;
                         write_run(f, {}, {.levels = 500}, {.outfile = "full/out.nc"});
                         write_previous_output(full / "out.nc");
                         return ready{};
                     },
                     // Each record is written once it is computed: the first that does not fit
                     // stops the run.
                     line("Cannot write the output file full/out.nc: No space left on device")});
    // Paths as the netCDF library takes them: it skips leading blanks and control characters.
    table.push_back({"OutputWithLeadingBlanksIsTheInputFile",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = " \tinput.nc"});
                         return ready{};
                     },
                     line("The output file  \tinput.nc is the input file input.nc: choose "
                          "another outfile")});
    table.push_back({"OutputIsTheWeightsFileGivenWithLeadingBlanks",
                     [](run_files& f) {
                         write_run(f, {}, {},
                                   {.remap_wgt = "  weights.nc", .outfile = "weights.nc"});
                         return ready{};
                     },
                     line("The output file weights.nc is the weights file   weights.nc: choose "
                          "another outfile")});
    table.push_back({"OutputIsTheRunConfiguration",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = "korva_use_in"});
                         return ready{};
                     },
                     line("The output file korva_use_in is the run configuration korva_use_in: "
                          "choose another outfile")});
    table.push_back({"OutputIsALinkToTheRunConfiguration",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = "settings"});
                         fs::create_symlink("korva_use_in", f.dir / "settings");
                         return ready{};
                     },
                     line("The output file settings is the run configuration korva_use_in: "
                          "choose another outfile")});
    table.push_back({"NulByteInAPath",
                     [](run_files& f) {
                         write_run(f, {}, {}, {.outfile = std::string("out.nc\0.old", 11)});
                         return ready{};
                     },
                     line("korva_use_in, line 6: the value of outfile holds a NUL byte, which no "
                          "path can hold")});

    // Stops after the output file is created: it goes, and an earlier output stays.
    table.push_back({"BicubicMapOnAGridNotDeclaredRegular",
                     [](run_files& f) {
                         weights_fixture map;
                         map.map_method = "Bicubic remapping";
                         write_run(f, map);
                         return ready{};
                     },
                     line("              is not possible : We stop ")});
    for (const char* name : {"input", "latitude", "longitude"}) {
        table.push_back({std::string("VariableNamed_") + name,
                         [name](run_files& f) {
                             write_run(f, {}, {.var = name}, {.var = name});
                             return ready{};
                         },
                         netcdf_error(" Cannot define the variable " + std::string(name) +
                                          " of the output file out.nc",
                                      NC_ENAMEINUSE)});
    }
    // Signals while the levels are written: the output goes, and the signal ends the run.
    for (const int signal : {SIGINT, SIGTERM}) {
        table.push_back({std::string("Signal_") + sigabbrev_np(signal),
                         [](run_files& f) {
                             write_run(f, {}, {.levels = 20000});
                             return ready{};
                         },
                         runs_to_the_end,
                         {},
                         programs::both,
                         false,
                         [signal](const run_files& f, pid_t pid) {
                             wait_for_output(pid, f.dir.path());
                             kill(pid, signal);
                             return std::vector<fs::path>{};
                         },
                         signal});
    }
    // The input cut short while the levels are written: what the library would read of it is
    // zeros.
    table.push_back({"InputCutShortDuringTheRun",
                     [](run_files& f) {
                         write_run(f, {}, {.levels = 20000});
                         f.input_size = fs::file_size(f.input());
                         return ready{};
                     },
                     [](const run_files& f) {
                         return "The input file input.nc was cut short during the run: it had " +
                                std::to_string(f.input_size) +
                                " bytes when it was opened and has 1000 now";
                     },
                     {},
                     programs::both,
                     false,
                     [](const run_files& f, pid_t pid) {
                         wait_for_output(pid, f.dir.path());
                         cut_to(f.input(), 1000);
                         return std::vector<fs::path>{f.input()};
                     }});

    // What is not a regular file: refused before it is opened or written.
    table.push_back({"OutputIsACharacterDevice",
                     [](run_files& f) -> ready {
                         write_run(f);
                         // The numbers of the null device, which takes and gives nothing.
                         if (mknod((f.dir / "out.nc").c_str(), S_IFCHR | 0666, makedev(1, 3)) !=
                             0) {
                             return std::string("making a device node needs the superuser: ") +
                                    std::strerror(errno);
                         }
                         return ready{};
                     },
                     line("The output file out.nc is a character device, not a regular file: "
                          "choose another outfile")});
    table.push_back({"OutputIsAFifo",
                     [](run_files& f) {
                         write_run(f);
                         make_fifo(f.dir / "out.nc");
                         return ready{};
                     },
                     line("The output file out.nc is a FIFO, not a regular file: choose another "
                          "outfile")});
    table.push_back({"OutputIsASocket",
                     [](run_files& f) {
                         write_run(f);
                         return make_socket(f.dir / "out.nc");
                     },
                     line("The output file out.nc is a socket, not a regular file: choose "
                          "another outfile")});
    table.push_back({"WeightsFileIsAFifo",
                     [](run_files& f) {
                         write_run(f);
                         make_fifo(f.weights());
                         return ready{};
                     },
                     line("The weights file weights.nc is a FIFO, not a regular file")});
    table.push_back({"InputFileIsAFolder",
                     [](run_files& f) {
                         write_run(f);
                         fs::remove(f.input());
                         fs::create_directory(f.input());
                         return ready{};
                     },
                     line("The input file input.nc is a folder, not a regular file")});
    table.push_back({"ConfigurationIsAFifo",
                     [](run_files& f) {
                         write_run(f);
                         make_fifo(f.config());
                         return ready{};
                     },
                     line("The run configuration korva_use_in is a FIFO, not a regular file")});
    table.push_back({"ConfigurationIsAFolder",
                     [](run_files& f) {
                         write_run(f);
                         fs::remove(f.config());
                         fs::create_directory(f.config());
                         return ready{};
                     },
                     line("The run configuration korva_use_in is a folder, not a regular file")});
    table.push_back({"ConfigurationIsDevZero",
                     [](run_files& f) {
                         write_run(f);
                         fs::remove(f.config());
                         fs::create_symlink("/dev/zero", f.config());
                         return ready{};
                     },
                     line("The run configuration korva_use_in is a character device, not a "
                          "regular file")});
    table.push_back({"ConfigurationStartsWithAByteOrderMark",
                     [](run_files& f) {
                         write_run(f);
                         testing::write_text(f.config(), "\xEF\xBB\xBF" + config_text({}));
                         return ready{};
                     },
                     runs_to_the_end,
                     [](const run_files& f, const std::string&) {
                         expect_values(testing::nc_reader(f.dir / "out.nc").values("sst"),
                                       expected_field({1.5, 3, 4.25, 6}, {15, 30, 42.5, 60}),
                                       "sst");
                     }});

    // Damaged headers, which crash the library that reads them.
    table.push_back({"DamagedCdf5WeightsHeader",
                     [](run_files& f) {
                         weights_fixture map;
                         map.mode = NC_CLOBBER | NC_64BIT_DATA;
                         write_run(f, map);
                         // A count of 2^31 dimensions, in the header's 8-byte count at 16.
                         set_byte(f.weights(), 20, '\x80');
                         return ready{};
                     },
                     line("The file weights.nc is truncated: its netCDF header is cut short")});
    // The HDF5 library, which reads netCDF-4 files, crashes on this damaged address of the
    // input's metadata; the lines written before the crash are all there.
    table.push_back(
        {"DamagedNetcdf4InputHeader",
         [](run_files& f) -> ready {
             if (const auto reason = testing::library_crash_untestable()) {
                 return reason;
             }
             write_run(f, {}, {.mode = NC_CLOBBER | NC_NETCDF4});
             // Byte 4 of an 8-byte field holding 8, at 4192.
             constexpr std::size_t damaged = 4196;
             if (fs::file_size(f.input()) != 17616 ||
                 testing::read_text(f.input()).substr(4192, 8) !=
                     std::string("\x08\0\0\0\0\0\0\0", 8)) {
                 return "the HDF5 library here lays the file out otherwise than this row knows";
             }
             set_byte(f.input(), damaged, '\xff');
             return ready{};
         },
         line("The run crashed (SIGSEGV) while reading the file input.nc: the file may be damaged"),
         [](const run_files&, const std::string& lines) {
             EXPECT_NE(lines.find(" Remapping between:source 3x2\n"), std::string::npos) << lines;
         }});
    return table;
}

// The default map's results over levels of the input above: destination cells 1 to 4 of each
// level.
std::vector<double> default_field(std::size_t levels) {
    std::vector<double> field;
    for (std::size_t t = 0; t < levels; ++t) {
        const auto k = static_cast<double>(t * 9 + 1);
        field.insert(field.end(), {1.5 * k, 3 * k, 4.25 * k, 6 * k});
    }
    return field;
}

void expect_default_output(const fs::path& path, std::size_t levels = 2) {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    expect_values(testing::nc_reader(path).values("sst"), default_field(levels), "sst");
}

// The entries of dir whose names begin with prefix.
std::vector<fs::path> entries_named(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

using shim_settings = std::vector<std::pair<std::string, std::string>>;

// A row that runs with the shim preloaded with settings made from the run's files.
bad_input with_shim(bad_input row, std::function<shim_settings(const run_files&)> settings) {
    const auto make = row.make;
    row.make = [make](run_files& f) -> ready {
        if (const auto reason = testing::shim_untestable()) {
            return reason;
        }
        return make(f);
    };
    const auto run_as = row.run_as;
    row.run_as = [run_as, settings](const run_files& f, testing::exe_options& options) {
        if (run_as) {
            run_as(f, options);
        }
        testing::preload_shim(options, settings(f));
    };
    return row;
}

// What the system does between the program's checks and the library's opens, and to the
// output while it is written; the threads the system refuses; values that name no local file;
// lines that cannot be written.
std::vector<bad_input> system_rows() {
    std::vector<bad_input> table;
    // A process that may write the folder swaps a name right after the program opened it.
    // What was checked is what is read, and the output is written only through the program's
    // own descriptor: a link planted at a temporary name of the output never leads the writes
    // to the file it names.
    const auto planted_link = [](run_files& f) {
        write_run(f);
        testing::write_text(f.dir / "victim.nc", "a file the user never named");
        fs::create_symlink("victim.nc", f.dir / "planted");
        return ready{};
    };
    const auto swap_at_temporary_output = [](const run_files& f) {
        return shim_settings{{"KORVA_SHIM_SWAP_NAME", ".out.nc.korva-"},
                             {"KORVA_SHIM_SWAP_WITH", (f.dir / "planted").string()}};
    };
    table.push_back(with_shim(
        {"LinkPlantedAtTheTemporaryOutput", planted_link, runs_to_the_end,
         [](const run_files& f, const std::string&) { expect_default_output(f.dir / "out.nc"); }},
        swap_at_temporary_output));
    {
        // Without files that have no name the output has a temporary name; a link swapped in
        // under it is neither written through nor put in place.
        bad_input row{"LinkPlantedAtTheTemporaryOutputWithoutUnnamedFiles", planted_link,
                      [](const run_files& f) {
                          const std::vector<fs::path> left =
                              entries_named(f.dir.path(), ".out.nc.korva-");
                          return "Cannot write the output file out.nc: its temporary name " +
                                 (left.empty() ? std::string("?") : left[0].filename().string()) +
                                 " names another file now";
                      }};
        row.changed_by_the_run = [](const run_files& f) {
            std::vector<fs::path> changed = entries_named(f.dir.path(), ".out.nc.korva-");
            changed.push_back(f.dir / "planted");
            return changed;
        };
        table.push_back(with_shim(row, [swap_at_temporary_output](const run_files& f) {
            shim_settings settings = swap_at_temporary_output(f);
            settings.emplace_back("KORVA_SHIM_NO_TMPFILE", "1");
            return settings;
        }));
    }
    {
        bad_input row{"FifoSwappedInForTheInput",
                      [](run_files& f) {
                          write_run(f);
                          make_fifo(f.dir / "fifo");
                          return ready{};
                      },
                      runs_to_the_end,
                      [](const run_files& f, const std::string&) {
                          expect_default_output(f.dir / "out.nc");
                      }};
        row.changed_by_the_run = [](const run_files& f) {
            return std::vector<fs::path>{f.input(), f.dir / "fifo"};
        };
        table.push_back(with_shim(row, [](const run_files& f) {
            return shim_settings{{"KORVA_SHIM_SWAP_NAME", "input.nc"},
                                 {"KORVA_SHIM_SWAP_WITH", (f.dir / "fifo").string()}};
        }));
    }
    {
        // Another map, of twice the weights, swapped in for the weights file once it is checked.
        bad_input row{"WeightsFileSwappedAfterItsCheck",
                      [](run_files& f) {
                          write_run(f);
                          weights_fixture doubled;
                          for (double& w : doubled.weights) {
                              w *= 2;
                          }
                          testing::write_weights(f.dir / "other.nc", doubled);
                          return ready{};
                      },
                      runs_to_the_end,
                      [](const run_files& f, const std::string&) {
                          expect_default_output(f.dir / "out.nc");
                      }};
        row.changed_by_the_run = [](const run_files& f) {
            return std::vector<fs::path>{f.weights(), f.dir / "other.nc"};
        };
        table.push_back(with_shim(row, [](const run_files& f) {
            return shim_settings{{"KORVA_SHIM_SWAP_NAME", "weights.nc"},
                                 {"KORVA_SHIM_SWAP_WITH", (f.dir / "other.nc").string()}};
        }));
    }

    // While it is written, only its owner may read the output, whatever the umask and the
    // mode of the file it replaces. SIGKILL leaves nothing on a file system with files that
    // have no name (tmpfs); a signal the program handles removes the temporary name elsewhere.
    {
        bad_input row{"SigkillLeavesNothingOnTmpfs",
                      [](run_files& f) -> ready {
                          std::string folder = "/dev/shm/korva-test-XXXXXX";
                          if (mkdtemp(folder.data()) == nullptr) {
                              return std::string("no folder in /dev/shm here: ") +
                                     std::strerror(errno);
                          }
                          f.outside = folder;
                          write_run(f, {}, {.levels = 20000}, {.outfile = folder + "/out.nc"});
                          write_previous_output(*f.outside / "out.nc");
                          fs::permissions(*f.outside / "out.nc",
                                          fs::perms::owner_read | fs::perms::owner_write);
                          return ready{};
                      },
                      runs_to_the_end,
                      [](const run_files& f, const std::string&) {
                          EXPECT_EQ(entries_named(*f.outside, ""),
                                    std::vector<fs::path>{*f.outside / "out.nc"});
                          EXPECT_EQ(testing::read_text(*f.outside / "out.nc"),
                                    "the output of an earlier run");
                          EXPECT_EQ(permissions_of(*f.outside / "out.nc"), 0600u);
                      }};
        row.during = [](const run_files& f, pid_t pid) {
            EXPECT_EQ(permissions_of(wait_for_output(pid, *f.outside)), 0600u);
            kill(pid, SIGKILL);
            return std::vector<fs::path>{};
        };
        row.ended_by_signal = SIGKILL;
        row.run_as = [](const run_files&, testing::exe_options& options) { options.umask = 022; };
        table.push_back(row);
    }
    {
        bad_input row{"SignalEndsARunWithoutUnnamedFiles",
                      [](run_files& f) {
                          write_run(f, {}, {.levels = 20000});
                          write_previous_output(f.dir / "out.nc");
                          fs::permissions(f.dir / "out.nc",
                                          fs::perms::owner_read | fs::perms::owner_write);
                          return ready{};
                      },
                      runs_to_the_end,
                      [](const run_files& f, const std::string&) {
                          EXPECT_EQ(permissions_of(f.dir / "out.nc"), 0600u);
                      }};
        row.during = [](const run_files& f, pid_t pid) {
            const fs::path output = wait_for_output(pid, f.dir.path());
            EXPECT_TRUE(fs::read_symlink(output).filename().string().starts_with(".out.nc.korva-"));
            EXPECT_EQ(permissions_of(output), 0600u);
            kill(pid, SIGTERM);
            return std::vector<fs::path>{};
        };
        row.ended_by_signal = SIGTERM;
        row.run_as = [](const run_files&, testing::exe_options& options) { options.umask = 022; };
        table.push_back(with_shim(row, [](const run_files&) {
            return shim_settings{{"KORVA_SHIM_NO_TMPFILE", "1"}};
        }));
    }
    {
        // The folder of the output, held open from the start, gets the output where it is.
        bad_input row{"OutputFolderMovedDuringTheRun",
                      [](run_files& f) {
                          fs::create_directory(f.dir / "sub");
                          write_run(f, {}, {.levels = 20000}, {.outfile = "sub/out.nc"});
                          return ready{};
                      },
                      runs_to_the_end,
                      [](const run_files& f, const std::string&) {
                          EXPECT_FALSE(fs::exists(f.dir / "sub"));
                          EXPECT_EQ(entries_named(f.dir / "moved", ""),
                                    std::vector<fs::path>{f.dir / "moved" / "out.nc"});
                          expect_default_output(f.dir / "moved" / "out.nc", 20000);
                      }};
        row.during = [](const run_files& f, pid_t pid) {
            wait_for_output(pid, f.dir / "sub");
            fs::rename(f.dir / "sub", f.dir / "moved");
            return std::vector<fs::path>{f.dir / "sub", f.dir / "moved",
                                         f.dir / "moved" / "out.nc"};
        };
        table.push_back(row);
    }

    // Threads the system does not start, as under a limit on processes.
    {
        bad_input row{"NoComputeThreadCanBeStarted",
                      [](run_files& f) {
                          write_run(f);
                          return ready{};
                      },
                      line("Cannot start the 4 compute threads asked for: Resource temporarily "
                           "unavailable")};
        row.run_as = [](const run_files&, testing::exe_options& options) { options.threads = 4; };
        table.push_back(with_shim(row, [](const run_files&) {
            return shim_settings{{"KORVA_SHIM_THREADS", "0"}};
        }));
        row.name = "SomeComputeThreadsCannotBeStarted";
        row.stop_line = runs_to_the_end;
        row.check_output = [](const run_files& f, const std::string& lines) {
            EXPECT_NE(lines.find("\n Started 2 of the 4 compute threads asked for (Resource "
                                 "temporarily unavailable): the remap goes on with 2\n"),
                      std::string::npos)
                << lines;
            expect_default_output(f.dir / "out.nc");
        };
        table.push_back(with_shim(row, [](const run_files&) {
            return shim_settings{{"KORVA_SHIM_THREADS", "2"}};
        }));
    }

    // A crash names the file being read in the level reads too: those of a netCDF-4 file, which
    // the library reads.
    table.push_back(with_shim(
        {"CrashWhileReadingALevel",
         [](run_files& f) {
             write_run(f, {}, {.mode = NC_CLOBBER | NC_NETCDF4});
             return ready{};
         },
         line("The run crashed (SIGSEGV) while reading the file input.nc: the file may be "
              "damaged")},
        [](const run_files&) {
            return shim_settings{{"KORVA_SHIM_CRASH_IN", "nc_get_vara"}};
        }));

    // Values that name no local file: the library would read them over the network.
    const std::string local_only = " names no local file: only local files are read and written";
    const std::pair<const char*, config_values> remote[] = {
        {"WeightsFileIsAUrl", {.remap_wgt = "http://example.org/weights.nc"}},
        {"InputFileIsAUrlWithAMode", {.infile = "file:///data/input.nc#mode=bytes"}},
        {"InputFileHasAMode", {.infile = "input.nc#mode=nczarr,file"}},
        {"OutputIsAUrl", {.outfile = "s3://bucket/out.nc"}},
    };
    for (const auto& [name, config] : remote) {
        const std::string what =
            config.remap_wgt != "weights.nc" ? "The weights file " + config.remap_wgt
            : config.infile != "input.nc"    ? "The input file " + config.infile
                                             : "The output file " + config.outfile;
        table.push_back({name,
                         [config](run_files& f) {
                             write_run(f, {}, {}, config);
                             return ready{};
                         },
                         line(what + local_only)});
    }

    table.push_back({"ConfigurationOfMoreThanAMebibyte",
                     [](run_files& f) {
                         write_run(f);
                         std::string text = config_text({}) + "! ";
                         text.resize((std::size_t{1} << 20) + 1, 'x');
                         testing::write_text(f.config(), text);
                         return ready{};
                     },
                     line("The run configuration korva_use_in has 1048577 bytes: a run "
                          "configuration may have at most 1048576 bytes")});
    {
        // The run itself ends normally and puts its output in place; its exit status says that
        // its lines are lost.
        bad_input row{"StandardOutputOnAFullDevice",
                      [](run_files& f) {
                          write_run(f);
                          return ready{};
                      },
                      runs_to_the_end,
                      [](const run_files& f, const std::string&) {
                          expect_default_output(f.dir / "out.nc");
                      }};
        row.run_as = [](const run_files&, testing::exe_options& options) {
            options.standard_output = "/dev/full";
            options.error = testing::error_stream::pipe;
        };
        row.end_status = 1;
        row.standard_error = "The lines of the run could not be written on standard output\n";
        table.push_back(row);
    }
    return table;
}

class BadInputs : public ::testing::TestWithParam<bad_input> {};

TEST_P(BadInputs, StopNamingTheProblemOrRunAsDocumentedAndLeaveEveryFileAsItWas) {
    const bad_input& row = GetParam();
    if (row.limit_memory) {
        if (const auto reason = testing::allocation_failure_untestable()) {
            GTEST_SKIP() << *reason;
        }
    }
    std::vector<fs::path> exes;
    if (row.which != programs::korva_use_extrap) {
        exes.push_back(testing::korva_use_exe());
    }
    if (row.which != programs::korva_use) {
        exes.push_back(testing::korva_use_extrap_exe());
    }
    for (const fs::path& exe : exes) {
        SCOPED_TRACE(exe.filename().string());
        run_files files;
        if (const ready skip = row.make(files)) {
            GTEST_SKIP() << *skip;
        }
        const fs::path out = files.dir / "out.nc";
        if (!fs::exists(fs::symlink_status(out))) {
            write_previous_output(out);
        }
        std::map<std::string, std::string> before = snapshot(files.dir.path());

        const std::optional<std::size_t> limit =
            row.limit_memory ? std::optional<std::size_t>(std::size_t{1} << 30) : std::nullopt;
        testing::exe_options options{.address_space_limit = limit};
        if (row.run_as) {
            row.run_as(files, options);
        }
        testing::started_exe started(exe, files.dir.path(), options);
        // The files the row changes itself while the program runs are not compared.
        std::vector<std::string> changed;
        if (row.during) {
            for (const fs::path& path : row.during(files, started.pid())) {
                changed.push_back(fs::relative(path, files.dir.path()).string());
            }
        }
        const testing::exe_result result = started.wait();
        std::map<std::string, std::string> after = snapshot(files.dir.path());

        const std::string expected_stop = row.stop_line(files);
        if (row.ended_by_signal != 0) {
            EXPECT_EQ(result.signal, row.ended_by_signal) << result.output;
        } else if (expected_stop.empty()) {
            EXPECT_EQ(result.exit_status, row.end_status) << result.output;
            changed.push_back("out.nc");
        } else {
            EXPECT_EQ(result.exit_status, 1) << result.output;
            const auto lines = 1 + std::count(expected_stop.begin(), expected_stop.end(), '\n');
            EXPECT_EQ(testing::last_lines(result.output, static_cast<std::size_t>(lines)),
                      expected_stop)
                << result.output;
        }
        if (row.check_output) {
            row.check_output(files, result.output);
        }
        if (options.error == testing::error_stream::pipe) {
            EXPECT_EQ(result.error, row.standard_error);
        }
        if (row.changed_by_the_run) {
            for (const fs::path& path : row.changed_by_the_run(files)) {
                changed.push_back(fs::relative(path, files.dir.path()).string());
            }
        }
        for (const std::string& name : changed) {
            before.erase(name);
            after.erase(name);
        }
        expect_same_entries(before, after);
    }
}

// Two runs of the default map, on inputs of 20000 levels and of 10000 levels negated, writing
// the same outfile at the same time (the second starts once the first writes its levels): the
// file is one run's output, whole, and nothing else is left.
TEST(ConcurrentRuns, TwoRunsOnTheSameOutfileLeaveOneRunsWholeOutput) {
    testing::temp_dir root;
    fs::create_directory(root / "shared");
    const std::string outfile = (root / "shared" / "out.nc").string();
    const std::size_t levels[2] = {20000, 10000};
    const double scales[2] = {1.0, -1.0};
    std::vector<std::unique_ptr<run_files>> runs;
    for (int r = 0; r < 2; ++r) {
        runs.push_back(std::make_unique<run_files>());
        write_run(*runs.back(), {}, {.levels = levels[r], .scale = scales[r]},
                  {.outfile = outfile});
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        testing::started_exe first(testing::korva_use_exe(), runs[0]->dir.path());
        wait_for_output(first.pid(), root / "shared");
        testing::started_exe second(testing::korva_use_extrap_exe(), runs[1]->dir.path());
        EXPECT_EQ(first.wait().exit_status, 0);
        EXPECT_EQ(second.wait().exit_status, 0);

        const std::vector<double> sst = testing::nc_reader(outfile).values("sst");
        const int winner = sst.size() == 4 * levels[0] ? 0 : 1;
        ASSERT_EQ(sst.size(), 4 * levels[winner]);
        std::vector<double> expected;
        for (std::size_t t = 0; t < levels[winner]; ++t) {
            const double k = scales[winner] * static_cast<double>(t * 9 + 1);
            expected.insert(expected.end(), {1.5 * k, 3 * k, 4.25 * k, 6 * k});
        }
        expect_values(sst, expected, "sst");
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "shared"), fs::directory_iterator()),
                  1);
    }
}

std::vector<bad_input> all_rows() {
    std::vector<bad_input> table = rows();
    for (bad_input& row : system_rows()) {
        table.push_back(std::move(row));
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<bad_input>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace korva
