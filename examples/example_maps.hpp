#pragma once

#include <vector>

namespace korva::example {

// A global regular longitude-latitude grid: nx columns of equal width from longitude 0
// eastwards, ny rows of equal height from the south pole northwards, angles in degrees.
// Column i and row j count from 0 here; the cell address of the weights files is
// i + j * nx + 1, longitude fastest.
struct latlon_grid {
    int nx = 0;
    int ny = 0;

    int size() const { return nx * ny; }
    double dlon() const { return 360.0 / nx; }
    double dlat() const { return 180.0 / ny; }
    double lon_edge(int i) const { return i * dlon(); }         // west edge of column i
    double lat_edge(int j) const { return -90.0 + j * dlat(); } // south edge of row j
    double center_lon(int i) const { return (i + 0.5) * dlon(); }
    double center_lat(int j) const { return -90.0 + (j + 0.5) * dlat(); }
};

// Area on the unit sphere of a cell of the region between longitudes west and east and
// latitudes south and north (degrees): (east - west) in radians times
// (sin north - sin south).
double cell_area(double west, double east, double south, double north);

// The area-weighted mean latitude (degrees) of a band between latitudes south and north
// (degrees) on the sphere.
double centroid_lat(double south, double north);

// Cell descriptions as the weights files hold them, in cell-address order: centres, the four
// corners of each cell counter-clockwise from the south-west one, areas on the unit sphere.
struct grid_cells {
    std::vector<double> center_lat, center_lon;
    std::vector<double> corner_lat, corner_lon; // 4 per cell, those of a cell contiguous
    std::vector<double> area;
};
grid_cells describe(const latlon_grid& grid);

// The example's land-sea mask: 1 for ocean (an active cell), 0 for land. Land is where the
// cell centre lies in one of a few ellipses in longitude and latitude that stand for the
// continents, Antarctica included: about 26 % of the cells. continent_scale stretches the
// ellipses' semi-axes about their centres (1.2 makes about 35 % of the cells land, 1.25
// about 37 %).
std::vector<int> ocean_mask(const latlon_grid& grid, double continent_scale = 1.0);

// A remapping as the weights files store it: the two grids with their masks and fractions,
// and the links grouped by destination cell, each with num_wgts weights.
struct remap_links {
    latlon_grid src, dst;
    std::vector<int> src_mask, dst_mask; // 1 active, 0 inactive
    std::vector<double> src_frac, dst_frac;
    int num_wgts = 1;
    std::vector<int> src_address, dst_address; // 1-based cell addresses
    std::vector<double> weights;               // num_wgts per link, those of a link contiguous
};

// The first-order conservative map from the active cells of src to every cell of dst, made of
// the exact overlaps of the latitude-longitude cells, with the weights of the "destarea"
// normalisation: weight 1 of the link from s to d is overlap(s, d) / area(d), so that the
// weights of d sum to its fraction, the part of d covered by active source cells, and the
// remapped value divided by that fraction is the mean over the covered part. Weights 2 and 3
// are weight 1 times the offset of the overlap's centroid from the source cell's centroid,
// east-west in source columns and north-south in source rows: they carry the first and the
// second index-space gradient of the source field (a second-order remap), and since the
// overlaps of a source cell make up the cell, its offsets weighted by overlap area cancel, so
// the second-order terms add nothing to the area integral. Fractions: dst_frac as above,
// src_frac the part of an active source cell that destination cells cover.
remap_links conservative_map(const latlon_grid& src, const std::vector<int>& src_mask,
                             const latlon_grid& dst);

// The bilinear map from src to the centres of the cells of dst: four links per destination
// cell, from the source cells whose centres surround its centre (longitude periodic; rows
// taken as the first or last two beyond the outermost centres), weights that sum to 1. A
// destination cell with an inactive one among the four gets no link, so that no land value
// enters the result. src needs at least two rows. dst_frac is 1 for a destination cell with links
// and 0 otherwise; src_frac is the source mask.
remap_links bilinear_map(const latlon_grid& src, const std::vector<int>& src_mask,
                         const latlon_grid& dst);

// The example's sea surface temperature (degrees Celsius) at a point, on day `day`: warm at the
// equator, near freezing at the poles, with a wave of wavenumber 3 that travels east by 30
// degrees of longitude a week.
double example_sst(double lon, double lat, double day);

} // namespace korva::example
