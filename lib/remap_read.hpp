#pragma once

#include "grids.hpp"
#include "remap_vars.hpp"

#include <ostream>
#include <string>

namespace korva {

// The weights reader's state: the open weights file and the ids of its dimensions and
// variables, shared by the readers of both conventions.
struct remap_read {
    int nc_file_id = 0;
    int nc_srcgrdsize_id = 0, nc_dstgrdsize_id = 0;
    int nc_srcgrdcorn_id = 0, nc_dstgrdcorn_id = 0;
    int nc_srcgrdrank_id = 0, nc_dstgrdrank_id = 0;
    int nc_numlinks_id = 0, nc_numwgts_id = 0;
    int nc_srcgrddims_id = 0, nc_dstgrddims_id = 0;
    int nc_srcgrdimask_id = 0, nc_dstgrdimask_id = 0;
    int nc_srcgrdcntrlat_id = 0, nc_srcgrdcntrlon_id = 0;
    int nc_dstgrdcntrlat_id = 0, nc_dstgrdcntrlon_id = 0;
    int nc_srcgrdcrnrlat_id = 0, nc_srcgrdcrnrlon_id = 0;
    int nc_dstgrdcrnrlat_id = 0, nc_dstgrdcrnrlon_id = 0;
    int nc_srcgrdarea_id = 0, nc_dstgrdarea_id = 0;
    int nc_srcgrdfrac_id = 0, nc_dstgrdfrac_id = 0;
    int nc_srcgrdadd_id = 0, nc_dstgrdadd_id = 0;
    int nc_rmpmatrix_id = 0;
    // Second convention only, with more than one weight per link: the variable of weights 2
    // and up and its second dimension.
    int nc_rmpmatrix2_id = 0;
    int nc_numwgts1_id = 0;
};

// Opens the weights file remap_wgt, returns its title in weights_title, decodes the
// normalisation and the map method into vars, and reads both grids and the link list by the
// file's convention. The file is closed on return.
void read_remap(std::string& weights_title, const std::string& remap_wgt, remap_read& reader,
                grids& grid, remap_vars& vars, std::ostream& out);

// Read both grids and the link list of the open weights file reader.nc_file_id, in the
// package's convention "KORVA" or in the convention "TELV-KOB", check them, and close the
// file. Link addresses are stored as 0-based cell indices.
void read_remap_korva(remap_read& reader, grids& grid, remap_vars& vars, std::ostream& out);
void read_remap_kob(remap_read& reader, grids& grid, remap_vars& vars, std::ostream& out);

} // namespace korva
