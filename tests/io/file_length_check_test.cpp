#include "file_length_check.hpp"
#include "nc_writer.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"
#include "unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korva {
namespace {

using testing::nc_writer;

// The library pads a classic file it closes to the end of its last variable's data, including
// the padding of a record to 4 bytes. So a file whose data ends with values that need no
// padding is exactly as long as its data, and the check must ask for every byte of it.
struct layout_case {
    const char* label;
    std::uint64_t padding_after_data; // bytes of the file after the last value
    void (*write)(nc_writer&);
};

void fixed_only(nc_writer& file) {
    file.dim("three", 3);
    file.dim("five", 5);
    file.var("a", NC_SHORT, {"three"}); // 6 bytes, padded to 8 before b
    file.var("b", NC_DOUBLE, {"five"});
    file.put("a", std::vector<int>{1, 2, 3});
    file.put("b", std::vector<double>{1, 2, 3, 4, 5});
}

void with_attributes_and_a_scalar(nc_writer& file) {
    file.dim("two", 2);
    file.global_text_att("title", "odd"); // 3 characters, padded to 4
    file.var("s", NC_DOUBLE, {});
    file.var("v", NC_FLOAT, {"two"});
    file.text_att("v", "units", "degrees");
    file.int_att("v", "flags", {1, 2, 3});
    file.double_att("", "range", {-1.5, 1.5});
    file.put("s", std::vector<double>{7});
    file.put("v", std::vector<float>{1, 2});
}

void one_record_variable_of_shorts(nc_writer& file) {
    // A single record variable is not padded: its records of 6 bytes follow one another.
    file.dim("time", NC_UNLIMITED);
    file.dim("three", 3);
    file.var("r", NC_SHORT, {"time", "three"});
    file.put_slab("r", {0, 0}, {3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
}

void record_variables_ending_unpadded(nc_writer& file) {
    file.dim("time", NC_UNLIMITED);
    file.dim("three", 3);
    file.dim("two", 2);
    file.var("fixed", NC_INT, {"two"});
    file.var("r1", NC_SHORT, {"time", "three"}); // 6 bytes a record, padded to 8
    file.var("r2", NC_DOUBLE, {"time", "two"});  // the last 16 bytes of every record
    file.put("fixed", std::vector<int>{1, 2});
    file.put_slab("r1", {0, 0}, {3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    file.put_slab("r2", {0, 0}, {3, 2}, {1, 2, 3, 4, 5, 6});
}

void record_variables_ending_padded(nc_writer& file) {
    file.dim("time", NC_UNLIMITED);
    file.dim("three", 3);
    file.dim("two", 2);
    file.var("r1", NC_DOUBLE, {"time", "two"});
    file.var("r2", NC_SHORT, {"time", "three"}); // its 6 bytes end 2 bytes before the record
    file.put_slab("r1", {0, 0}, {2, 2}, {1, 2, 3, 4});
    file.put_slab("r2", {0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6});
}

const layout_case layouts[] = {
    {"fixed-size variables", 0, fixed_only},
    {"attributes and a scalar", 0, with_attributes_and_a_scalar},
    {"one record variable", 0, one_record_variable_of_shorts},
    {"record variables ending unpadded", 0, record_variables_ending_unpadded},
    {"record variables ending padded", 2, record_variables_ending_padded},
};

const std::pair<const char*, int> classic_formats[] = {
    {"CDF-1", NC_CLOBBER},
    {"CDF-2", NC_CLOBBER | NC_64BIT_OFFSET},
    {"CDF-5", NC_CLOBBER | NC_64BIT_DATA},
};

std::optional<std::uint64_t> data_end_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return classic_data_end(in);
}

std::string check(const std::filesystem::path& path) {
    const unique_fd fd(open(path.c_str(), O_RDONLY));
    if (!fd.is_open()) {
        return "cannot open";
    }
    try {
        refuse_truncated_file(fd.get(), path.string());
    } catch (const Stop& stop) {
        return stop.message();
    }
    return "complete";
}

void cut(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t size) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(to, size);
}

TEST(FileLengthCheck, TheDataEndIsWhereTheLastValueOfTheFileEnds) {
    testing::temp_dir dir;
    for (const auto& [format, mode] : classic_formats) {
        for (const layout_case& layout : layouts) {
            SCOPED_TRACE(std::string(format) + ", " + layout.label);
            const std::filesystem::path path = dir / "file.nc";
            {
                nc_writer file(path, mode);
                layout.write(file);
                file.close();
            }
            const std::uint64_t size = std::filesystem::file_size(path);
            EXPECT_EQ(data_end_of(path), size - layout.padding_after_data);
            EXPECT_EQ(check(path), "complete");

            // Cutting the padding loses no value; one byte more loses part of the last one.
            const std::filesystem::path short_path = dir / "short.nc";
            const std::uint64_t data_end = size - layout.padding_after_data;
            cut(path, short_path, data_end);
            EXPECT_EQ(check(short_path), "complete");
            cut(path, short_path, data_end - 1);
            EXPECT_EQ(check(short_path), "The file " + short_path.string() +
                                             " is truncated: its header places data up to byte " +
                                             std::to_string(data_end) + " but the file has only " +
                                             std::to_string(data_end - 1) + " bytes");
        }
    }
}

TEST(FileLengthCheck, AHeaderCutShortIsTruncated) {
    // The library opens a header cut after its count of records as an empty file.
    testing::temp_dir dir;
    const std::filesystem::path path = dir / "file.nc";
    {
        nc_writer file(path);
        fixed_only(file);
        file.close();
    }
    cut(path, dir / "short.nc", 8);
    EXPECT_EQ(check(dir / "short.nc"), "The file " + (dir / "short.nc").string() +
                                           " is truncated: its netCDF header is cut short");
}

TEST(FileLengthCheck, RecordVariablesWithoutRecordsNeedNoData) {
    testing::temp_dir dir;
    const std::filesystem::path path = dir / "file.nc";
    {
        nc_writer file(path);
        file.dim("time", NC_UNLIMITED);
        file.dim("two", 2);
        file.var("r", NC_DOUBLE, {"time", "two"});
        file.close();
    }
    EXPECT_EQ(data_end_of(path), 0u);
    EXPECT_EQ(check(path), "complete");
}

TEST(FileLengthCheck, OnlyClassicHeadersAreRead) {
    const std::string not_classic[] = {
        "",
        "CDF",
        std::string("CDF\x03\0\0\0\0", 8),
        std::string("\x89HDF\r\n\x1a\n", 8),
        "plain text that is not netCDF at all",
        // A header cut in its dimension list.
        std::string("CDF\x01\0\0\0\0\0\0\0\x0A\0\0\0\x01\0\0", 18),
        // A list with an unknown tag.
        std::string("CDF\x01\0\0\0\0\0\0\0\x0D\0\0\0\x01", 16),
    };
    for (const std::string& bytes : not_classic) {
        std::istringstream in(bytes);
        EXPECT_EQ(classic_data_end(in), std::nullopt) << bytes;
    }
    // The smallest classic header: no record, no dimension, attribute or variable.
    std::istringstream empty(std::string("CDF\x01\0\0\0\0", 8) + std::string(24, '\0'));
    EXPECT_EQ(classic_data_end(empty), 0u);
}

TEST(FileLengthCheck, FilesOfTheHdf5FormatAreNotChecked) {
    testing::temp_dir dir;
    const std::filesystem::path path = dir / "file.nc";
    {
        nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
        fixed_only(file);
        file.close();
    }
    EXPECT_EQ(check(path), "complete");
}

} // namespace
} // namespace korva
