#pragma once

#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace korva::example {

// A netCDF file held open for the example's generator and summary: every library call is
// checked, and a failure throws std::runtime_error naming the file, the call and the item, with
// the library's message. Variables and dimensions are named, not numbered; NC_GLOBAL is named
// by the empty string. Dimensions are given in file order (slowest first).
class netcdf_file {
  public:
    // A new netCDF classic file, replacing any file of that name; it starts in define mode.
    static netcdf_file create(const std::filesystem::path& path);
    // An existing file, read only.
    static netcdf_file open(const std::filesystem::path& path);

    netcdf_file(netcdf_file&& other) noexcept;
    netcdf_file(const netcdf_file&) = delete;
    netcdf_file& operator=(const netcdf_file&) = delete;
    netcdf_file& operator=(netcdf_file&&) = delete;
    ~netcdf_file(); // closes a file still open, without a check: only reached on a failure

    // Define mode.
    void def_dim(const std::string& name, std::size_t length); // NC_UNLIMITED for records
    void def_var(const std::string& name, nc_type type, const std::vector<std::string>& dims);
    void put_att(const std::string& var, const std::string& name, const std::string& text);
    // A numeric attribute of one value, stored as type.
    void put_att(const std::string& var, const std::string& name, nc_type type, double value);
    void end_def();

    // Data mode: writes the values from start (one entry per dimension) over count.
    void put(const std::string& var, const std::vector<std::size_t>& start,
             const std::vector<std::size_t>& count, const std::vector<double>& values);
    void put(const std::string& var, const std::vector<std::size_t>& start,
             const std::vector<std::size_t>& count, const std::vector<float>& values);
    void put(const std::string& var, const std::vector<std::size_t>& start,
             const std::vector<std::size_t>& count, const std::vector<int>& values);
    // Writes the whole variable, over the current lengths of its dimensions.
    void put(const std::string& var, const std::vector<double>& values);
    void put(const std::string& var, const std::vector<int>& values);

    // Reading.
    std::size_t dim_length(const std::string& name) const;
    std::vector<std::size_t> shape(const std::string& var) const; // lengths, file order
    std::string text_att(const std::string& var, const std::string& name) const;
    double double_att(const std::string& var, const std::string& name) const;
    std::vector<double> get_doubles(const std::string& var) const; // the whole variable

    void close();

  private:
    netcdf_file(std::filesystem::path path, int id) : path_(std::move(path)), id_(id) {}
    void check(int status, const std::string& call, const std::string& item) const;
    int var_id(const std::string& var) const;
    int dim_id(const std::string& name) const;
    // The library reads as many values as count spans: refuse a buffer of another size.
    void check_count(const std::string& var, const std::vector<std::size_t>& count,
                     std::size_t values) const;

    std::filesystem::path path_;
    int id_ = -1;
};

} // namespace korva::example
