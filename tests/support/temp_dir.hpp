#pragma once

#include <filesystem>
#include <string>

namespace korva::testing {

// A fresh directory under the system's temporary directory, removed with its contents when
// the object goes out of scope.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Makes dir the working directory for the lifetime of the object.
class working_dir {
  public:
    explicit working_dir(const std::filesystem::path& dir);
    ~working_dir();
    working_dir(const working_dir&) = delete;
    working_dir& operator=(const working_dir&) = delete;

  private:
    std::filesystem::path previous_;
};

// Writes text to the file at path.
void write_text(const std::filesystem::path& path, const std::string& text);

// The whole contents of the file at path.
std::string read_text(const std::filesystem::path& path);

} // namespace korva::testing
