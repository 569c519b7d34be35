#pragma once

#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace korva::testing {

// Writes small netCDF fixtures through the library. Definitions and data may be given in any
// order; the writer switches between define and data mode as needed. Every library failure
// throws std::runtime_error naming the call. The file is closed by close() or the destructor.
class nc_writer {
  public:
    explicit nc_writer(const std::filesystem::path& path, int mode = NC_CLOBBER);
    ~nc_writer();
    nc_writer(const nc_writer&) = delete;
    nc_writer& operator=(const nc_writer&) = delete;

    int dim(const std::string& name, std::size_t length); // NC_UNLIMITED for a record dimension
    // A variable over the named dimensions, given in file order (slowest first).
    int var(const std::string& name, nc_type type, const std::vector<std::string>& dims);

    void text_att(const std::string& var, const std::string& name, const std::string& value);
    void global_text_att(const std::string& name, const std::string& value);
    // Numeric values stored as type; the library converts them.
    void double_att(const std::string& var, const std::string& name,
                    const std::vector<double>& values, nc_type type = NC_DOUBLE);
    void int_att(const std::string& var, const std::string& name, const std::vector<int>& values);

    // Writes the whole variable; the library converts to the variable's stored type.
    void put(const std::string& var, const std::vector<double>& values);
    void put(const std::string& var, const std::vector<float>& values);
    void put(const std::string& var, const std::vector<int>& values);
    void put(const std::string& var, const std::vector<long long>& values);
    void put(const std::string& var, const std::vector<unsigned long long>& values);
    // Writes values starting at start (one entry per dimension) with the given counts.
    void put_slab(const std::string& var, const std::vector<std::size_t>& start,
                  const std::vector<std::size_t>& count, const std::vector<double>& values);

    void close();
    int id() const { return ncid_; }

  private:
    void define_mode();
    void data_mode();
    int var_id(const std::string& var) const;

    int ncid_ = -1;
    bool defining_ = true;
};

} // namespace korva::testing
