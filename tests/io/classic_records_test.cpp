// The records of a classic file written by the program itself: byte for byte the file the
// netCDF library writes itself, without fill values, with the same definitions and values.

#include "byte_order.hpp"
#include "classic_records.hpp"
#include "nc_ok.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"
#include "unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korva {
namespace {

using testing::nc_ok;

// Both fields must suit define(): a length of 0 would equal NC_UNLIMITED and ask for a second
// record dimension.
struct record_variable {
    nc_type type;       // NC_DOUBLE or NC_SHORT
    std::size_t values; // per record
};

// The position of an entry in variables is its number throughout: it gives the name ("v0", "v1"),
// the place in ids and the v of value_of().
struct records_case {
    const char* label;
    int format;               // 0, NC_64BIT_OFFSET or NC_64BIT_DATA
    // Moves the start of the records by 8 bytes a value: 511 values put 4088 bytes between the
    // header and the first record. It must be at least 1, as a dimension length of 0 means
    // unlimited.
    std::size_t fixed_values; // of a double variable before the records
    std::vector<record_variable> variables;
    std::size_t records;
};

// The value of variable v at record r and position k, exact in every type used.
double value_of(std::size_t v, std::size_t r, std::size_t k) {
    // For v = 1, r = 2, k = 3 this is 1000 + 74 + 3 - 500 = 577. The subtraction is done in double
    // because the unsigned sum would wrap below 500. In the cases below the values run from -500
    // to 2945, so they fit a 16-bit short.
    return static_cast<double>(1000 * v + 37 * r + k) - 500.0;
}

// Defines the case's file at path without fill values, and writes the fixed variable; returns
// the file's id and fills ids with the record variables' ids.
int define(const std::filesystem::path& path, const records_case& c, std::vector<int>& ids) {
    int ncid = -1, old_mode = 0, fixed_dim = -1, time = -1, fixed = -1;
    nc_ok(nc_create(path.c_str(), NC_CLOBBER | c.format, &ncid), "nc_create");
    nc_ok(nc_def_dim(ncid, "time", NC_UNLIMITED, &time), "nc_def_dim");
    nc_ok(nc_def_dim(ncid, "cells", c.fixed_values, &fixed_dim), "nc_def_dim");
    nc_ok(nc_def_var(ncid, "fixed", NC_DOUBLE, 1, &fixed_dim, &fixed), "nc_def_var");
    ids.clear();
    for (std::size_t v = 0; v < c.variables.size(); ++v) {
        // The unlimited dimension comes first, which is what makes this a record variable in a
        // classic file.
        int dims[2] = {time, -1};
        const std::string name = "v" + std::to_string(v);
        // A dimension for each variable ("nv0", "nv1") lets two variables have the same length
        // without a clash of names.
        nc_ok(nc_def_dim(ncid, ("n" + name).c_str(), c.variables[v].values, &dims[1]),
              "nc_def_dim");
        int id = -1;
        nc_ok(nc_def_var(ncid, name.c_str(), c.variables[v].type, 2, dims, &id), "nc_def_var");
        ids.push_back(id);
    }
    // Set before nc_enddef, so that the library puts no fill values into the space it lays out.
    // Both writers go through here and so start from the same bytes.
    nc_ok(nc_set_fill(ncid, NC_NOFILL, &old_mode), "nc_set_fill");
    nc_ok(nc_enddef(ncid), "nc_enddef");
    std::vector<double> values(c.fixed_values);
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = 0.5 * static_cast<double>(k);
    }
    // Only the fixed variable gets data here, so the file still has zero records when its id is
    // returned.
    nc_ok(nc_put_var_double(ncid, fixed, values.data()), "nc_put_var_double");
    return ncid;
}

// Both writers take their values from here, so a difference between the files comes from how they
// were written.
std::vector<double> record_values(const records_case& c, std::size_t v, std::size_t r) {
    std::vector<double> values(c.variables[v].values);
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = value_of(v, r, k);
    }
    return values;
}

// The file as the library writes it, every record through nc_put_vara.
void write_by_the_library(const std::filesystem::path& path, const records_case& c) {
    std::vector<int> ids;
    const int ncid = define(path, c, ids);
    for (std::size_t r = 0; r < c.records; ++r) {
        for (std::size_t v = 0; v < ids.size(); ++v) {
            const std::vector<double> values = record_values(c, v, r);
            // One whole record of one variable. Writing at r = the current number of records
            // extends the unlimited dimension by one.
            const std::size_t start[2] = {r, 0}, count[2] = {1, values.size()};
            nc_ok(nc_put_vara_double(ncid, ids[v], start, count, values.data()),
                  "nc_put_vara_double");
        }
    }
    nc_ok(nc_close(ncid), "nc_close");
}

// The same file with its records written by classic_records.
void write_records_ourselves(const std::filesystem::path& path, const records_case& c) {
    std::vector<int> ids;
    // The library must close the file first, so that its header and fixed data are in the file
    // before it is opened again below.
    nc_ok(nc_close(define(path, c, ids)), "nc_close");
    // Open for reading too, since the header is read back. Declared before records, the descriptor
    // is also closed after records is destroyed.
    const unique_fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.is_open());
    classic_records records(fd.get(), path.string());
    for (std::size_t r = 0; r < c.records; ++r) {
        for (std::size_t v = 0; v < ids.size(); ++v) {
            const std::vector<double> values = record_values(c, v, r);
            const std::span<std::byte> place = records.values(ids[v], r);
            // The library converts doubles to the variable's type itself; here the conversion and
            // the byte order, big-endian in classic files, are done by hand.
            if (c.variables[v].type == NC_SHORT) {
                const std::vector<std::int16_t> shorts(values.begin(), values.end());
                // The place covers the values without their padding: three shorts give 6 bytes,
                // even where the record sets 8 aside for them.
                ASSERT_EQ(place.size(), shorts.size() * 2);
                copy_big_endian(std::span<const std::int16_t>(shorts), place.data());
            } else {
                ASSERT_EQ(place.size(), values.size() * 8);
                copy_big_endian(std::span<const double>(values), place.data());
            }
        }
        // Called once the values of all variables of record r are in place, with r rising from 0.
        records.write(r);
    }
    // Also reached when there are no records, and the file must then still match the library's.
    records.finish();
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The comparison takes in the header, so the count of records stored there must match as well as
// the data.
TEST(ClassicRecords, WritesTheBytesTheLibraryWrites) {
    const std::vector<records_case> cases = {
        {"three doubles per record after a small header",
         0,
         3,
         {{NC_DOUBLE, 1}, {NC_DOUBLE, 5}, {NC_DOUBLE, 3}},
         40},
        {"records of several blocks, the first beginning inside one",
         0,
         1000,
         {{NC_DOUBLE, 1}, {NC_DOUBLE, 1500}, {NC_DOUBLE, 700}},
         7},
        {"records that end on a block", 0, 511, {{NC_DOUBLE, 512}}, 5},
        {"shorts padded to four bytes", 0, 2, {{NC_SHORT, 3}, {NC_DOUBLE, 2}, {NC_SHORT, 1}}, 9},
        {"a single record variable of shorts, unpadded", 0, 2, {{NC_SHORT, 3}}, 11},
        {"no records", 0, 5, {{NC_DOUBLE, 4}}, 0},
        {"64-bit offsets", NC_64BIT_OFFSET, 700, {{NC_DOUBLE, 1}, {NC_DOUBLE, 900}}, 6},
        {"64-bit data", NC_64BIT_DATA, 700, {{NC_DOUBLE, 1}, {NC_SHORT, 901}}, 6},
    };
    for (const records_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new directory for each case, so no file is left from the case before.
        const testing::temp_dir dir;
        write_by_the_library(dir / "library.nc", c);
        write_records_ourselves(dir / "ours.nc", c);
        const std::string expected = contents(dir / "library.nc");
        const std::string written = contents(dir / "ours.nc");
        // A difference in length ends the whole test, and the cases after it do not run.
        ASSERT_EQ(written.size(), expected.size());
        // Compared as a bool, so a failure does not print two binary files.
        EXPECT_TRUE(written == expected);
    }
}

TEST(ClassicRecords, RefusesAFileWhoseHeaderItCannotRead) {
    const testing::temp_dir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened below.
    std::ofstream(dir / "not.nc") << "not a netCDF file";
    const unique_fd fd(open((dir / "not.nc").c_str(), O_RDWR | O_CLOEXEC));
    try {
        classic_records records(fd.get(), "not.nc");
        // Reached only if the constructor accepts the file; without it the test would pass when
        // nothing is thrown.
        ADD_FAILURE() << "accepted";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message(), "Cannot write the output file not.nc: the header the netCDF "
                                  "library wrote cannot be read back");
    }
}

} // namespace
} // namespace korva
