/*
 * Sets up and undoes the file system state a test needs: scratch directories, a changed working
 * directory and small files, with failures of setup thrown and failures of cleanup ignored.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korva::testing {

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korva-test-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so pattern holds the real path only after
    // this call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

working_dir::working_dir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
    // previous_ is already saved here, so a throw leaves nothing to restore.
    std::filesystem::current_path(dir);
}

working_dir::~working_dir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

} // namespace korva::testing
