#pragma once

#include "atomic_output.hpp"
#include "destination_coordinates.hpp"
#include "file_plan.hpp"
#include "file_schema.hpp"
#include "netcdf_file.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace korva {

// The writes of a remapped file that its plan decides, on the netCDF thread.

// The output file's ids of the plan's dimensions and variables, by their indices in the plan.
struct output_ids {
    std::vector<int> dims;
    std::vector<int> vars;
};

// Defines out, in define mode, as plan says, the attributes that plan copies taken from in,
// whose schema is schema: the dimensions, the variables (in a netCDF-4 file chunked and
// compressed as planned where format is a netCDF-4 one), their attributes, the global ones; then
// ends the definition, without fill values, as every value is written. A definition that stops
// gives the file up, so that no file of a complete header without data is left.
output_ids define_output(const netcdf_file& in, const file_schema& schema, const file_plan& plan,
                         netcdf_file& out, output_format format);

// The values of the destination grid's coordinate or bounds item, in the order of its
// planned dimensions.
const std::vector<double>& coordinate_values(destination_item item,
                                             const destination_coordinates& coordinates);

// Writes the destination grid's coordinate or bounds v, whose id is varid, from coordinates.
void write_coordinate(const netcdf_file& out, int varid, const planned_variable& v,
                      const destination_coordinates& coordinates);

// Copies the values of a variable of in to one of out, whole or one record of it, in slabs of
// a bounded size through one buffer, kept for every copy.
class value_copier {
  public:
    // Copies the values of the input's variable var (of the schema), whose output's id is
    // out_varid: its record record (of its first dimension), or all of them.
    void copy(const netcdf_file& in, const schema_variable& var, const file_schema& schema,
              const netcdf_file& out, int out_varid, std::optional<std::size_t> record);

  private:
    std::vector<double> buffer_; // a slab's values, as their type stores them
};

} // namespace korva
