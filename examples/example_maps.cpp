/*
 * Builds cell descriptions, a land-sea mask, two kinds of remapping weights and a temperature
 * field from formulas. Cells are visited row by row, longitude fastest, so a cell has the same
 * 0-based position in masks, areas and fractions. conservative_map cuts destination cells along
 * the source grid's edges and weighs the overlaps by area; bilinear_map uses the four source
 * centres around a destination centre. Both start from empty_map and append links grouped by
 * destination cell, adding 1 to positions only when a link is stored.
 */
#include "example_maps.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korva::example {

namespace {

constexpr double radians_per_degree = std::numbers::pi / 180.0;

// The part of the interval [lo, hi) that lies in interval k of a division given by its edges.
struct piece {
    int index;
    double lo, hi;
};

// The non-empty pieces into which the edges cut [lo, hi), in increasing order of interval.
std::vector<piece> cut(double lo, double hi, const std::vector<double>& edges) {
    std::vector<piece> pieces;
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const double a = std::max(lo, edges[k]);
        const double b = std::min(hi, edges[k + 1]);
        // The strict test drops intervals that miss [lo, hi) or only touch it. With edges 0, 5,
        // 10, 15 the range [0, 12) gives [0, 5), [5, 10) and [10, 12), with indices 0, 1 and 2.
        if (b > a) {
            pieces.push_back({static_cast<int>(k), a, b});
        }
    }
    return pieces;
}

std::vector<double> lon_edges(const latlon_grid& grid) {
    std::vector<double> edges;
    // The bound is inclusive because nx columns have nx + 1 edges; cut needs the last one, 360, to
    // close the last column.
    for (int i = 0; i <= grid.nx; ++i) {
        edges.push_back(grid.lon_edge(i));
    }
    return edges;
}

std::vector<double> lat_edges(const latlon_grid& grid) {
    std::vector<double> edges;
    for (int j = 0; j <= grid.ny; ++j) {
        edges.push_back(grid.lat_edge(j));
    }
    return edges;
}

std::vector<double> areas(const latlon_grid& grid) {
    std::vector<double> area;
    for (int j = 0; j < grid.ny; ++j) {
        for (int i = 0; i < grid.nx; ++i) {
            area.push_back(cell_area(grid.lon_edge(i), grid.lon_edge(i + 1), grid.lat_edge(j),
                                     grid.lat_edge(j + 1)));
        }
    }
    return area;
}

// Fractions start at 0 because the callers add to them or set them only for cells that get links.
// Every destination cell is marked active.
remap_links empty_map(const latlon_grid& src, const std::vector<int>& src_mask,
                      const latlon_grid& dst, int num_wgts) {
    remap_links map;
    map.src = src;
    map.dst = dst;
    map.src_mask = src_mask;
    map.dst_mask.assign(static_cast<std::size_t>(dst.size()), 1);
    map.src_frac.assign(static_cast<std::size_t>(src.size()), 0.0);
    map.dst_frac.assign(static_cast<std::size_t>(dst.size()), 0.0);
    map.num_wgts = num_wgts;
    return map;
}

// An ellipse in longitude and latitude (degrees): centre and semi-axes.
struct ellipse {
    double lon, lat, half_width, half_height;

    bool contains(double x, double y, double scale) const {
        // The remainder brings the difference into [-180, 180], so an ellipse can reach across
        // longitude 0. For Africa at scale 1.25, longitude 357.5 gives 337.5, then -22.5, then
        // -22.5 / 25 = -0.9: inside at latitude 5.
        const double dx = std::remainder(x - lon, 360.0) / (half_width * scale);
        const double dy = (y - lat) / (half_height * scale);
        return dx * dx + dy * dy <= 1.0;
    }
};

// The Antarctic band is not of constant height: dx reaches 0.5 at longitude 180, so at scale 1
// land ends near latitude -74.4 there, against -72 at longitude 0.
constexpr ellipse continents[] = {
    {255.0, 50.0, 35.0, 22.0},  // North America
    {298.0, -18.0, 17.0, 30.0}, // South America
    {20.0, 5.0, 20.0, 30.0},    // Africa
    {80.0, 52.0, 65.0, 20.0},   // Eurasia
    {134.0, -25.0, 17.0, 11.0}, // Australia
    {0.0, -90.0, 360.0, 18.0},  // Antarctica: a band around the south pole
};

} // namespace

double cell_area(double west, double east, double south, double north) {
    return (east - west) * radians_per_degree *
           (std::sin(north * radians_per_degree) - std::sin(south * radians_per_degree));
}

double centroid_lat(double south, double north) {
    // The integral of lat cos(lat) is lat sin(lat) + cos(lat); that of cos(lat) is sin(lat).
    const double s = south * radians_per_degree;
    const double n = north * radians_per_degree;
    const double moment = (n * std::sin(n) + std::cos(n)) - (s * std::sin(s) + std::cos(s));
    // The band must have a height, or this divides 0 by 0. From 0 to 90 degrees the moment is pi /
    // 2 - 1 = 0.571 and the sine difference 1, giving about 32.7 degrees: below the middle, since
    // parallels shrink towards the pole.
    return moment / (std::sin(n) - std::sin(s)) / radians_per_degree;
}

grid_cells describe(const latlon_grid& grid) {
    grid_cells cells;
    for (int j = 0; j < grid.ny; ++j) {
        for (int i = 0; i < grid.nx; ++i) {
            cells.center_lat.push_back(grid.center_lat(j));
            cells.center_lon.push_back(grid.center_lon(i));
            const double west = grid.lon_edge(i), east = grid.lon_edge(i + 1);
            const double south = grid.lat_edge(j), north = grid.lat_edge(j + 1);
            cells.corner_lat.insert(cells.corner_lat.end(), {south, south, north, north});
            cells.corner_lon.insert(cells.corner_lon.end(), {west, east, east, west});
        }
    }
    // areas walks the cells in the same order as the loops above, so its entry k belongs to the
    // k-th centre and to corners 4k to 4k + 3.
    cells.area = areas(grid);
    return cells;
}

std::vector<int> ocean_mask(const latlon_grid& grid, double continent_scale) {
    std::vector<int> mask;
    for (int j = 0; j < grid.ny; ++j) {
        for (int i = 0; i < grid.nx; ++i) {
            const double lon = grid.center_lon(i), lat = grid.center_lat(j);
            const bool land =
                std::any_of(std::begin(continents), std::end(continents), [&](const ellipse& e) {
                    return e.contains(lon, lat, continent_scale);
                });
            mask.push_back(land ? 0 : 1);
        }
    }
    return mask;
}

remap_links conservative_map(const latlon_grid& src, const std::vector<int>& src_mask,
                             const latlon_grid& dst) {
    remap_links map = empty_map(src, src_mask, dst, 3);
    const std::vector<double> src_area = areas(src);
    const std::vector<double> dst_area = areas(dst);
    const std::vector<double> src_lon_edges = lon_edges(src);
    const std::vector<double> src_lat_edges = lat_edges(src);
    // The cuts in longitude are the same for every destination row, so they are made once per
    // column and reused.
    std::vector<std::vector<piece>> columns_of;
    for (int id = 0; id < dst.nx; ++id) {
        columns_of.push_back(cut(dst.lon_edge(id), dst.lon_edge(id + 1), src_lon_edges));
    }
    for (int jd = 0; jd < dst.ny; ++jd) {
        const std::vector<piece> rows = cut(dst.lat_edge(jd), dst.lat_edge(jd + 1), src_lat_edges);
        for (int id = 0; id < dst.nx; ++id) {
            const std::vector<piece>& columns = columns_of[static_cast<std::size_t>(id)];
            const int d = id + jd * dst.nx;
            for (const piece& row : rows) {
                const double src_centroid_lat =
                    centroid_lat(src.lat_edge(row.index), src.lat_edge(row.index + 1));
                // Area shrinks towards the poles within a row, so north-south offsets are taken
                // between centroid latitudes, not row middles.
                const double dy = (centroid_lat(row.lo, row.hi) - src_centroid_lat) / src.dlat();
                for (const piece& column : columns) {
                    const int s = column.index + row.index * src.nx;
                    // An inactive source cell gives no link and adds to neither fraction, so its
                    // own fraction stays 0 and that of the destination cell falls short of 1.
                    if (src_mask[static_cast<std::size_t>(s)] != 1) {
                        continue;
                    }
                    const double overlap = cell_area(column.lo, column.hi, row.lo, row.hi);
                    // Area is uniform in longitude, so the midpoint is the centroid. For the piece
                    // [10, 12) of 5-degree column 2, centred at 12.5, dx is (11 - 12.5) / 5 =
                    // -0.3.
                    const double dx =
                        (0.5 * (column.lo + column.hi) - src.center_lon(column.index)) / src.dlon();
                    const double weight = overlap / dst_area[static_cast<std::size_t>(d)];
                    map.src_address.push_back(s + 1);
                    map.dst_address.push_back(d + 1);
                    map.weights.insert(map.weights.end(), {weight, weight * dx, weight * dy});
                    // Both fractions hold plain overlap areas until the loops at the end divide
                    // them by the cell areas.
                    map.src_frac[static_cast<std::size_t>(s)] += overlap;
                    map.dst_frac[static_cast<std::size_t>(d)] += overlap;
                }
            }
        }
    }
    for (std::size_t s = 0; s < src_area.size(); ++s) {
        map.src_frac[s] /= src_area[s];
    }
    for (std::size_t d = 0; d < dst_area.size(); ++d) {
        map.dst_frac[d] /= dst_area[d];
    }
    return map;
}

remap_links bilinear_map(const latlon_grid& src, const std::vector<int>& src_mask,
                         const latlon_grid& dst) {
    remap_links map = empty_map(src, src_mask, dst, 1);
    // The loop runs over the mask, which must therefore have exactly one entry per source cell.
    for (std::size_t s = 0; s < src_mask.size(); ++s) {
        map.src_frac[s] = src_mask[s];
    }
    for (int jd = 0; jd < dst.ny; ++jd) {
        // Position of the destination centre in source index space, where source centre
        // (i, j) sits at (i, j); rows clamped to the outermost centres.
        const double y =
            std::clamp((dst.center_lat(jd) - src.center_lat(0)) / src.dlat(), 0.0, src.ny - 1.0);
        // Row j0 + 1 is read too, so j0 stops at ny - 2. With 36 rows, y = 35 gives j0 = 34 and t
        // = 1, which puts all the weight on the last row.
        const int j0 = std::min(static_cast<int>(y), src.ny - 2);
        const double t = y - j0;
        for (int id = 0; id < dst.nx; ++id) {
            const double x = (dst.center_lon(id) - src.center_lon(0)) / src.dlon();
            // floor, not a cast, because x is negative west of the first source centre. On a
            // 5-degree source, longitude 0.5 gives x = -0.4, x0 = -1 and u = 0.6.
            const double x0 = std::floor(x);
            const double u = x - x0;
            // % keeps the sign of its left operand, so nx is added before the second %. With 72
            // columns, -1 becomes 71, and i1 then wraps to 0.
            const int i0 = (static_cast<int>(x0) % src.nx + src.nx) % src.nx;
            const int i1 = (i0 + 1) % src.nx;
            const int corners[4] = {i0 + j0 * src.nx, i1 + j0 * src.nx, i1 + (j0 + 1) * src.nx,
                                    i0 + (j0 + 1) * src.nx};
            // Same order as corners: south-west, south-east, north-east, north-west. With u = t =
            // 0.7 the weights are 0.09, 0.21, 0.49 and 0.21.
            const double weights[4] = {(1.0 - u) * (1.0 - t), u * (1.0 - t), u * t, (1.0 - u) * t};
            const bool all_active = std::all_of(std::begin(corners), std::end(corners), [&](int s) {
                return src_mask[static_cast<std::size_t>(s)] == 1;
            });
            // The test ignores the weights: an inactive corner drops the cell even where its
            // weight is 0.
            if (!all_active) {
                continue;
            }
            const int d = id + jd * dst.nx;
            for (int k = 0; k < 4; ++k) {
                map.src_address.push_back(corners[k] + 1);
                map.dst_address.push_back(d + 1);
                map.weights.push_back(weights[k]);
            }
            map.dst_frac[static_cast<std::size_t>(d)] = 1.0;
        }
    }
    return map;
}

double example_sst(double lon, double lat, double day) {
    // The cosine of latitude also scales the wave, which therefore fades out at the poles, where
    // -1.8 remains. At the equator values run from 26.2 to 30.2.
    const double c = std::cos(lat * radians_per_degree);
    const double phase = 3.0 * (lon - 30.0 * day / 7.0) * radians_per_degree;
    return -1.8 + 30.0 * c * c + 2.0 * c * std::cos(phase);
}

} // namespace korva::example
