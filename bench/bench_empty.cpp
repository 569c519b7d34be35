// A program linked with the libraries the programs link that does nothing else: what a process
// takes before it reads anything, which peak memory is compared with beside the payload.

#include "command_line.hpp"
#include "run.hpp"

#include <netcdf.h>

int main() {
    korva::prepare_process();
    return nc_inq_libvers() == nullptr ? 1 : 0;
}
