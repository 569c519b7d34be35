#pragma once

#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korva::testing {

// Reads a netCDF file back through the library, for the checks of a test. Every library
// failure throws std::runtime_error naming the call. An empty variable name means the file's
// global attributes.
class nc_reader {
  public:
    explicit nc_reader(const std::filesystem::path& path);
    ~nc_reader();
    nc_reader(const nc_reader&) = delete;
    nc_reader& operator=(const nc_reader&) = delete;

    // Each dimension in file order, with its length.
    std::vector<std::pair<std::string, std::size_t>> dims() const;
    std::size_t dim(const std::string& name) const; // the length of one
    std::string unlimited_dim() const;
    // Each variable in file order: "<name> type <nc_type> (<dim>,<dim>,...)".
    std::vector<std::string> vars() const;
    bool has_var(const std::string& var) const;
    nc_type var_type(const std::string& var) const;
    // The names of the variable's dimensions, in file order.
    std::vector<std::string> var_dims(const std::string& var) const;
    // Each attribute of the variable in order: "<name> type <nc_type> length <length>".
    std::vector<std::string> atts(const std::string& var) const;

    std::string text_att(const std::string& var, const std::string& name) const;
    double double_att(const std::string& var, const std::string& name) const;
    // Every value of a numeric attribute, read as doubles.
    std::vector<double> double_atts(const std::string& var, const std::string& name) const;
    // The whole variable, read as doubles.
    std::vector<double> values(const std::string& var) const;

  private:
    int varid(const std::string& var) const;

    int id_ = -1;
};

} // namespace korva::testing
