#pragma once

#include <netcdf.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva::fuzz {

// A small netCDF file as plain data, which the fuzz targets change and then write through the
// library. Whatever the library refuses while writing (a second unlimited dimension, a type
// the format lacks, a duplicate name, a value out of a type's range) is left out of the file,
// so every model gives some file.

struct nc_attribute {
    std::string name;
    nc_type type = NC_CHAR;
    std::string text;            // the value of an NC_CHAR or NC_STRING attribute
    std::vector<double> numbers; // the values of a numeric attribute
};

struct nc_dimension {
    std::string name;
    std::size_t length = 1; // for the unlimited dimension: the number of records written
    bool unlimited = false;
};

struct nc_variable {
    std::string name;
    nc_type type = NC_DOUBLE;
    std::vector<std::size_t> dims; // indices into nc_model::dims, in file order
    std::vector<nc_attribute> atts;
    std::vector<double> values; // repeated to fill the variable; zeros when empty
};

// A cut of the written file: its last bytes, or all but a fraction of it.
struct nc_truncation {
    bool from_end = true;
    std::size_t amount = 0; // bytes cut from the end, or 256ths of the file kept
};

// The creation modes of the formats: CDF-1, CDF-2, CDF-5, netCDF-4, netCDF-4 of the classic
// model.
inline constexpr std::array<int, 5> creation_modes = {
    NC_CLOBBER,
    NC_CLOBBER | NC_64BIT_OFFSET,
    NC_CLOBBER | NC_64BIT_DATA,
    NC_CLOBBER | NC_NETCDF4,
    NC_CLOBBER | NC_NETCDF4 | NC_CLASSIC_MODEL,
};

struct nc_model {
    int mode = NC_CLOBBER; // the creation mode, which picks the format
    std::vector<nc_dimension> dims;
    std::vector<nc_attribute> global_atts;
    std::vector<nc_variable> vars;
    std::optional<nc_truncation> truncation;

    // Adds a dimension, or a variable over dimensions named in file order.
    void add_dim(const std::string& name, std::size_t length, bool unlimited = false);
    void add_var(const std::string& name, nc_type type, const std::vector<std::string>& dims,
                 std::vector<double> values);
    void add_text_att(const std::string& var, const std::string& name, const std::string& text);
    void add_number_att(const std::string& var, const std::string& name, nc_type type,
                        std::vector<double> numbers);

    // The number of values variable v holds.
    std::size_t value_count(const nc_variable& v) const;
    nc_variable* find_var(const std::string& name);
    const nc_variable* find_var(const std::string& name) const;
};

// Reads a whole file written by the library into a model.
nc_model read_model(const std::filesystem::path& path);

// Writes the model at path (replacing any file there); returns false when not even the file
// could be created.
bool write_model(const std::filesystem::path& path, const nc_model& model);

} // namespace korva::fuzz
