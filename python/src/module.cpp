// The extension module korva._korva: a weights file read by the programs' reader, and the
// remap of a stack of source levels by the programs' compute of one level. The package korva
// (python/korva) builds its interface on these.

#include "cf_destination.hpp"
#include "cf_names.hpp"
#include "degree_conversion.hpp"
#include "file_watch.hpp"
#include "fill_rule.hpp"
#include "grid_order.hpp"
#include "import_flow.hpp"
#include "import_options.hpp"
#include "level_remap.hpp"
#include "level_stack.hpp"
#include "missing_value.hpp"
#include "remap_flow.hpp"
#include "stop.hpp"
#include "weights_attributes.hpp"
#include "weights_read.hpp"
#include "work_pool.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace py = pybind11;

namespace korva::python {

namespace {

// A C-contiguous array of T, converted where Python gives another type or layout.
template <class T>
using c_array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// A weights file as the module holds it: what the reader returns, the lines it printed, and
// the working arrays of its remaps.
struct loaded_weights {
    weights_file file;
    std::string log;
    work_pool pool;
};

// Raises korva.Error for a stop: the stop's message, and as the attribute log the lines printed
// before it, with those the stop explains itself with.
[[noreturn]] void raise_error(const Stop& stop, const std::string& log) {
    const py::object type = py::module_::import("korva._korva").attr("Error");
    const py::object error = type(stop.message());
    error.attr("log") = log + stop.lines();
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// The value of an option word of table, or nothing for an empty word; what names the option.
template <std::size_t N>
std::optional<std::int32_t> option_value(const std::array<decoded_text, N>& table,
                                         const std::string& word, const std::string& what) {
    if (word.empty()) {
        return std::nullopt;
    }
    if (const std::optional<std::int32_t> value = decode(table, word)) {
        return value;
    }
    std::string words;
    for (std::size_t k = 0; k < N; ++k) {
        words += (k == 0 ? "" : k + 1 == N ? " or " : ", ") + std::string(table[k].text);
    }
    throw Stop(what + " must be " + words + ", not '" + word + "'");
}

// A descriptor of the file that watch holds, for the caller's checksum of the file read.
int duplicate_descriptor(const file_watch& watch) {
    const int descriptor = fcntl(watch.fd(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        throw Stop("Cannot read " + watch.description() + ": " + std::strerror(errno));
    }
    return descriptor;
}

// The weights file at path, read, and a descriptor of the file read, for its checksum: the
// file is opened once. The file's netCDF calls are made with the interpreter lock held: the
// netCDF library is not thread-safe, and other threads of the process may be using it through
// Python.
py::tuple load(const std::string& path) {
    auto weights = std::make_shared<loaded_weights>();
    std::ostringstream out;
    int descriptor = -1;
    try {
        const file_watch watch = watch_netcdf_file(path, "weights file");
        weights->file = read_weights(watch, out, kept_corners::destination).weights;
        descriptor = duplicate_descriptor(watch);
    } catch (const Stop& stop) {
        raise_error(stop, out.str());
    }
    weights->log = out.str();
    return py::make_tuple(weights, descriptor);
}

// Gives the lines of text, without their last line end, as a RuntimeWarning.
void warn(std::string text) {
    text.erase(text.find_last_not_of('\n') + 1);
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) {
        throw py::error_already_set();
    }
}

// The map of the weights file at path imported in memory as korva_import imports it, with
// the method and normalisation given by their option words ("" for none), the importer's
// report as the log, and a descriptor of the file read, as load gives them.
py::tuple import_map(const std::string& path, const std::string& method,
                     const std::string& normalization, bool force) {
    auto weights = std::make_shared<loaded_weights>();
    std::ostringstream out;
    int descriptor = -1;
    try {
        import_options options;
        options.in = path;
        options.method = option_value(method_words, method, "method");
        options.normalization = option_value(normalization_values, normalization, "normalization");
        options.force = force;
        const file_watch watch = open_import_input(options, out);
        weights->file = import_in_memory(options, watch, out, kept_corners::destination).weights;
        descriptor = duplicate_descriptor(watch);
    } catch (const Stop& stop) {
        raise_error(stop, out.str());
    }
    weights->log = out.str();
    return py::make_tuple(weights, descriptor);
}

// A coordinate given from Python as (name, units, values) or None, where its units are those
// in_degrees accepts.
std::optional<coordinate> coordinate_of(const py::object& given,
                                        bool (*in_degrees)(std::string_view)) {
    if (given.is_none()) {
        return std::nullopt;
    }
    const auto [name, units, values] =
        given.cast<std::tuple<std::string, std::string, c_array<double>>>();
    if (!in_degrees(units)) {
        return std::nullopt;
    }
    coordinate c{name, {}};
    c.values.assign(values.data(), values.data() + values.size());
    return c;
}

// How data whose latitude and longitude coordinates are lat and lon, each (name, units, values)
// or None, lies on the source grid: whether its rows are reversed, and the shift of its columns.
// Only coordinates in degrees north and east are compared. Data on no order of the grid raises
// korva.Error.
py::tuple grid_order(const loaded_weights& weights, const py::object& lat, const py::object& lon) {
    const std::optional<coordinate> latitudes = coordinate_of(lat, is_degrees_north);
    const std::optional<coordinate> longitudes = coordinate_of(lon, is_degrees_east);
    constexpr std::string_view what = "the data";
    try {
        const bool reversed = latitudes && rows_reversed(*latitudes, weights.file.source, what);
        const std::size_t shift =
            longitudes ? column_shift(*longitudes, weights.file.source, what) : 0;
        return py::make_tuple(reversed, shift);
    } catch (const Stop& stop) {
        raise_error(stop, "");
    }
}

// The values of a missing-data attribute given from Python as numbers of their own kind.
attribute_numbers attribute_numbers_of(const py::array& values) {
    const char kind = values.dtype().kind();
    if (kind == 'i' && values.dtype().itemsize() == 8) {
        const auto held = values.cast<c_array<long long>>();
        return std::vector<long long>(held.data(), held.data() + held.size());
    }
    if (kind == 'u' && values.dtype().itemsize() == 8) {
        const auto held = values.cast<c_array<unsigned long long>>();
        return std::vector<unsigned long long>(held.data(), held.data() + held.size());
    }
    const auto held = values.cast<c_array<double>>();
    return std::vector<double>(held.data(), held.data() + held.size());
}

// The extents of a grid, slowest first as numpy orders them.
py::tuple grid_shape(const grid_description& grid) {
    py::tuple shape(grid.dims.size());
    for (std::size_t k = 0; k < grid.dims.size(); ++k) {
        shape[k] = grid.dims[grid.dims.size() - 1 - k];
    }
    return shape;
}

std::vector<py::ssize_t> grid_extents(const grid_description& grid) {
    return {grid.dims.rbegin(), grid.dims.rend()};
}

py::array_t<bool> grid_mask(const grid_description& grid) {
    py::array_t<bool> mask(grid_extents(grid));
    bool* out = mask.mutable_data();
    for (std::size_t c = 0; c < grid.mask.size(); ++c) {
        out[c] = grid.mask[c] != 0;
    }
    return mask;
}

py::array_t<double> centres_in_degrees(const grid_description& grid,
                                       const std::vector<double>& centres) {
    py::array_t<double> degrees(grid_extents(grid));
    double* out = degrees.mutable_data();
    for (std::size_t c = 0; c < centres.size(); ++c) {
        out[c] = radians_to_degrees(centres[c]);
    }
    return degrees;
}

const char* map_method_name(std::int32_t map_type) {
    switch (map_type) {
    case map_conservative:
        return "conservative";
    case map_bilinear:
        return "bilinear";
    case map_bicubic:
        return "bicubic";
    default:
        return "distance_weighted";
    }
}

// The count values at data, of numpy's type dtype.
template <class T>
stored_view values_of(const void* data, std::size_t count) {
    return std::span(static_cast<const T*>(data), count);
}

stored_view values_of(const py::dtype& dtype, const void* data, std::size_t count) {
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    if (kind == 'f' && size == 4) {
        return values_of<float>(data, count);
    }
    if (kind == 'f' && size == 8) {
        return values_of<double>(data, count);
    }
    if (kind == 'i' || kind == 'u') {
        const bool is_signed = kind == 'i';
        switch (size) {
        case 1:
            return is_signed ? values_of<std::int8_t>(data, count)
                             : values_of<std::uint8_t>(data, count);
        case 2:
            return is_signed ? values_of<std::int16_t>(data, count)
                             : values_of<std::uint16_t>(data, count);
        case 4:
            return is_signed ? values_of<std::int32_t>(data, count)
                             : values_of<std::uint32_t>(data, count);
        case 8:
            return is_signed ? values_of<std::int64_t>(data, count)
                             : values_of<std::uint64_t>(data, count);
        default:
            break;
        }
    }
    throw py::type_error("source levels of dtype " +
                         py::str(py::handle(dtype)).cast<std::string>() + " cannot be remapped");
}

// Remaps levels, a C-contiguous array of native byte order of shape (levels, source cells),
// into a new array of shape (levels, destination cells), without the interpreter lock. mask,
// None or a C-contiguous array of booleans of the shape of levels, is true at missing values;
// missing holds the values of missing-data attributes, arrays of numbers.
py::array_t<double> remap(loaded_weights& weights, const py::array& levels, const py::object& mask,
                          const py::list& missing, bool fromregular, bool extrapolate) {
    const weights_file& file = weights.file;
    const auto source_size = static_cast<py::ssize_t>(file.source.size);
    const auto destination_size = static_cast<py::ssize_t>(file.destination.size);
    const auto is_stack = [&](const py::array& a) {
        return a.ndim() == 2 && a.shape(0) == levels.shape(0) && a.shape(1) == source_size &&
               (a.flags() & py::array::c_style) != 0 && a.dtype().attr("isnative").cast<bool>();
    };
    if (!is_stack(levels)) {
        throw py::value_error("remap takes a C-contiguous array of native byte order and of "
                              "shape (levels, " +
                              std::to_string(source_size) + ")");
    }
    level_stack stack;
    stack.values =
        values_of(levels.dtype(), levels.data(), static_cast<std::size_t>(levels.size()));
    stack.levels = static_cast<std::size_t>(levels.shape(0));
    stack.level_size = static_cast<std::size_t>(source_size);
    py::array mask_values;
    if (!mask.is_none()) {
        mask_values = mask.cast<py::array>();
        if (!is_stack(mask_values) || mask_values.dtype().kind() != 'b') {
            throw py::value_error("remap takes a mask of booleans of the shape of the levels, "
                                  "C-contiguous");
        }
        stack.mask = {static_cast<const bool*>(mask_values.data()),
                      static_cast<std::size_t>(mask_values.size())};
    }
    for (const py::handle values : missing) {
        stack.missing.push_back(attribute_numbers_of(values.cast<py::array>()));
    }
    py::array_t<double> result({levels.shape(0), destination_size});
    const std::span<double> out(result.mutable_data(), static_cast<std::size_t>(result.size()));
    const fill_rule fill = extrapolate ? fill_rule::nearest_donor : fill_rule::missing_value;
    const level_remap how = choose_level_remap(file.map_type, fromregular);
    std::ostringstream lines;
    try {
        const py::gil_scoped_release unlocked;
        remap_stack(file, weights.pool, fill, how, stack, out, lines);
    } catch (const Stop& stop) {
        raise_error(stop, lines.str());
    }
    if (!lines.str().empty()) {
        warn(lines.str());
    }
    return result;
}

// The destination grid of weights as korva_remap writes it (see cf_destination_of), for
// Python: {"dims": [(name, length)], "variables": [(name, dims, values, attributes)],
// "history": text, given a command, else ""}, the bounds variables only with bounds.
py::dict cf_output(const loaded_weights& weights, const std::optional<std::string>& command,
                   const std::string& map, const std::optional<std::string>& old_history,
                   bool bounds) {
    try {
        const cf_destination destination =
            cf_destination_of(weights.file, command, map, old_history, bounds);
        py::list variables;
        for (const cf_variable& v : destination.variables) {
            py::array_t<double> values(std::vector<py::ssize_t>(v.shape.begin(), v.shape.end()));
            std::copy(v.values.begin(), v.values.end(), values.mutable_data());
            py::dict attributes;
            for (const auto& [name, text] : v.attributes) {
                attributes[py::str(name)] = text;
            }
            variables.append(
                py::make_tuple(v.name, py::tuple(py::cast(v.dims)), values, attributes));
        }
        py::dict result;
        result["dims"] = destination.dims;
        result["variables"] = variables;
        result["history"] = destination.history;
        return result;
    } catch (const Stop& stop) {
        raise_error(stop, "");
    }
}

// Runs korva_remap's flow on the one file infile into outfile, with the map at map and the
// options of its command line (method and normalization as their words, "" for none), the
// history naming command; returns the lines korva_remap prints. The netCDF calls and the
// compute run on the calling thread and the flow's own, without the interpreter lock. A stop,
// and a variable asked for that the file does not remap, raise korva.Error with the lines
// before it as its log.
std::string remap_file(const std::string& map, const std::string& infile,
                       const std::string& outfile,
                       const std::optional<std::vector<std::string>>& variables, bool first_order,
                       bool extrapolate, const std::string& method,
                       const std::string& normalization, bool force, bool quiet,
                       const std::string& format, std::optional<int> deflate,
                       const std::string& command) {
    std::ostringstream out;
    try {
        remap_options options;
        options.map = map;
        options.inputs = {infile};
        options.output = outfile;
        options.variables = variables;
        options.first_order = first_order;
        options.extrapolate = extrapolate;
        options.method = option_value(method_words, method, "method");
        options.normalization = option_value(normalization_values, normalization, "normalization");
        options.force = force;
        options.quiet = quiet;
        if (const std::optional<std::int32_t> value =
                option_value(format_words, format, "format")) {
            options.format = static_cast<output_format>(*value);
        }
        if (deflate && (*deflate < 0 || *deflate > 9)) {
            throw Stop("deflate must be a whole number from 0 to 9, not " +
                       std::to_string(*deflate));
        }
        options.deflate = deflate;
        check_deflate(options);
        options.history_command = command;
        const py::gil_scoped_release unlocked;
        remap_files(options, out, {});
    } catch (const Stop& stop) {
        raise_error(stop, out.str());
    } catch (const usage_problem& problem) {
        raise_error(Stop(problem.text), out.str());
    }
    return out.str();
}

} // namespace

} // namespace korva::python

PYBIND11_MODULE(_korva, module) {
    using korva::python::loaded_weights;
    module.doc() = "The remap of korva_use and korva_use_extrap on the same library";
    module.attr("__version__") = KORVA_VERSION;

    py::object error = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("korva.Error",
                                  "A stop of korva, with the message the programs print; the "
                                  "attribute log holds the lines printed before it.",
                                  PyExc_Exception, nullptr));
    error.attr("log") = "";
    module.attr("Error") = error;

    py::class_<loaded_weights, std::shared_ptr<loaded_weights>>(module, "WeightsFile")
        .def_readonly("log", &loaded_weights::log)
        .def_property_readonly("title", [](const loaded_weights& w) { return w.file.title; })
        .def_property_readonly(
            "map_method",
            [](const loaded_weights& w) { return korva::python::map_method_name(w.file.map_type); })
        .def_property_readonly(
            "normalization",
            [](const loaded_weights& w) {
                return std::string(korva::text_of(korva::normalization_values, w.file.norm_opt));
            })
        .def_property_readonly("weights_per_link",
                               [](const loaded_weights& w) { return w.file.links.num_wts; })
        .def_property_readonly("link_count",
                               [](const loaded_weights& w) { return w.file.links.num_links; })
        .def_property_readonly(
            "source_shape",
            [](const loaded_weights& w) { return korva::python::grid_shape(w.file.source); })
        .def_property_readonly(
            "destination_shape",
            [](const loaded_weights& w) { return korva::python::grid_shape(w.file.destination); })
        .def_property_readonly(
            "source_mask",
            [](const loaded_weights& w) { return korva::python::grid_mask(w.file.source); })
        .def_property_readonly(
            "destination_mask",
            [](const loaded_weights& w) { return korva::python::grid_mask(w.file.destination); })
        .def_property_readonly("destination_lat",
                               [](const loaded_weights& w) {
                                   return korva::python::centres_in_degrees(
                                       w.file.destination, w.file.destination.center_lat);
                               })
        .def_property_readonly("destination_lon", [](const loaded_weights& w) {
            return korva::python::centres_in_degrees(w.file.destination,
                                                     w.file.destination.center_lon);
        });

    module.def(
        "check_local_path",
        [](const std::string& path) {
            try {
                korva::refuse_unusable_path(path, "weights file");
            } catch (const korva::Stop& stop) {
                korva::python::raise_error(stop, "");
            }
        },
        py::arg("path"), "Raises korva.Error when path cannot name a local weights file.");
    module.def("read_weights", &korva::python::load, py::arg("path"),
               "Reads and checks the weights file at path, in either convention; returns it with "
               "a descriptor of the file read, which the caller closes.");
    module.def("import_weights", &korva::python::import_map, py::arg("path"), py::arg("method"),
               py::arg("normalization"), py::arg("force"),
               "Imports the weights file at path in memory as korva_import does; returns it with "
               "a descriptor of the file read, which the caller closes.");
    module.def("grid_order", &korva::python::grid_order, py::arg("weights"), py::arg("lat"),
               py::arg("lon"),
               "(rows reversed, column shift) of data with the coordinates lat and lon, each "
               "(name, units, values) or None.");
    module.def("cf_output", &korva::python::cf_output, py::arg("weights"), py::arg("command"),
               py::arg("map"), py::arg("old_history"), py::arg("bounds"),
               "The destination grid's dimensions, coordinates (and with bounds its bounds) as "
               "korva_remap writes them, and the history of the output.");
    module.def("remap_file", &korva::python::remap_file, py::arg("map"), py::arg("infile"),
               py::arg("outfile"), py::arg("variables"), py::arg("first_order"),
               py::arg("extrapolate"), py::arg("method"), py::arg("normalization"),
               py::arg("force"), py::arg("quiet"), py::arg("format"), py::arg("deflate"),
               py::arg("command"),
               "Runs korva_remap on infile into outfile; returns the lines it prints.");
    module.attr("missing_value") = korva::missing_value;
    py::list storage;
    for (const std::string_view name : korva::cf::storage_attributes) {
        storage.append(std::string(name));
    }
    module.attr("storage_attributes") = py::tuple(storage);
    module.def("remap", &korva::python::remap, py::arg("weights"), py::arg("levels"),
               py::arg("mask"), py::arg("missing"), py::arg("fromregular"), py::arg("extrapolate"),
               "Remaps levels of shape (levels, source cells) to (levels, destination cells).");
}
