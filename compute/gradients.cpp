#include "gradients.hpp"

#include <cstddef>
#include <initializer_list>

namespace korva {

namespace {

using index = std::size_t;

// The neighbours of one active cell k, as the rules replace them. East, west, north and south
// name index directions: column + 1, column - 1 (both periodic), row + 1, row - 1.
struct neighbours {
    index e, w, n, s, ne, nw, se, sw;
};

// The neighbour addresses of cell (i, j) before any replacement. On the first row the south
// row is the cell's own, on the last row the north row is.
neighbours neighbours_of(index i, index j, index nx, index ny) {
    const index ip = i + 1 == nx ? 0 : i + 1;
    const index im = i == 0 ? nx - 1 : i - 1;
    const index jp = j + 1 == ny ? j : j + 1;
    const index jm = j == 0 ? j : j - 1;
    return {j * nx + ip,  j * nx + im,  jp * nx + i,  jm * nx + i,
            jp * nx + ip, jp * nx + im, jm * nx + ip, jm * nx + im};
}

// The corner rule for one side of the cell, applied to its east corner, then its west corner.
// An inactive corner beside an active side neighbour becomes that neighbour and d becomes 1.
// An inactive corner whose side neighbour is the cell itself replaces the side by the cell's
// own row (east corner = e, west corner = w), c becomes 1, and d becomes 1 when e or w is the
// cell itself.
void replace_corners(index& east_corner, index& west_corner, index side, index k,
                     const neighbours& nb, std::span<const std::uint8_t> mask, double& c,
                     double& d) {
    for (index* corner : {&east_corner, &west_corner}) {
        if (mask[*corner] != 0) {
            continue;
        }
        if (side != k) {
            *corner = side;
            d = 1.0;
        } else {
            east_corner = nb.e;
            west_corner = nb.w;
            c = 1.0;
            if (nb.e == k || nb.w == k) {
                d = 1.0;
            }
        }
    }
}

// An inactive neighbour lends no value: the cell itself takes its place, and the difference
// becomes one-sided (factor 1).
void replace_inactive(index& neighbour, index k, std::span<const std::uint8_t> mask,
                      double& factor) {
    if (mask[neighbour] == 0) {
        neighbour = k;
        factor = 1.0;
    }
}

// True when all eight neighbours are active, as for most cells away from a coast.
bool all_active(const neighbours& nb, std::span<const std::uint8_t> mask) {
    return (mask[nb.e] & mask[nb.w] & mask[nb.n] & mask[nb.s] & mask[nb.ne] & mask[nb.nw] &
            mask[nb.se] & mask[nb.sw]) != 0;
}

// The gradients of one active cell k as the rules give them: east-west, north-south, cross.
struct cell_gradients {
    double east_west, north_south, cross;
};

// With Cross false the cross gradient is left out (0): the map does not use it.
template <bool Cross>
cell_gradients gradients_of(std::span<const double> field, std::span<const std::uint8_t> mask,
                            index i, index j, index columns, index rows) {
    const index k = j * columns + i;
    neighbours nb = neighbours_of(i, j, columns, rows);
    const bool edge_row = j == 0 || j + 1 == rows;
    if (!edge_row && all_active(nb, mask)) {
        // What the rules below give when no neighbour is replaced: every factor 0.5.
        double cross = 0.0;
        if constexpr (Cross) {
            cross =
                ((field[nb.ne] - field[nb.nw]) * 0.5 - (field[nb.se] - field[nb.sw]) * 0.5) * 0.5;
        }
        return {(field[nb.e] - field[nb.w]) * 0.5, (field[nb.n] - field[nb.s]) * 0.5, cross};
    }

    double a = 0.5;
    replace_inactive(nb.e, k, mask, a);
    replace_inactive(nb.w, k, mask, a);
    const double east_west = (field[nb.e] - field[nb.w]) * a;

    double b = edge_row ? 1.0 : 0.5;
    replace_inactive(nb.n, k, mask, b);
    replace_inactive(nb.s, k, mask, b);
    const double north_south = (field[nb.n] - field[nb.s]) * b;

    double cross = 0.0;
    if constexpr (Cross) {
        // d is shared by both sides: the south difference keeps what the north side set.
        double c = edge_row ? 1.0 : 0.5;
        double d = 0.5;
        replace_corners(nb.ne, nb.nw, nb.n, k, nb, mask, c, d);
        const double east_west_north = (field[nb.ne] - field[nb.nw]) * d;
        replace_corners(nb.se, nb.sw, nb.s, k, nb, mask, c, d);
        const double east_west_south = (field[nb.se] - field[nb.sw]) * d;
        cross = (east_west_north - east_west_south) * c;
    }
    return {east_west, north_south, cross};
}

// Each cell's value, then its PerCell - 1 gradients.
template <index PerCell>
void fill_terms(std::span<const double> field, std::span<const std::uint8_t> mask, index columns,
                index rows, double* terms, item_range mine) {
    for (index j = mine.first; j < mine.end; ++j) {
        for (index i = 0; i < columns; ++i) {
            const index k = j * columns + i;
            double* t = terms + k * PerCell;
            t[0] = field[k];
            // An inactive cell's gradients are 0.
            const cell_gradients g =
                mask[k] == 0 ? cell_gradients{0.0, 0.0, 0.0}
                             : gradients_of<PerCell == 4>(field, mask, i, j, columns, rows);
            t[1] = g.east_west;
            t[2] = g.north_south;
            if constexpr (PerCell == 4) {
                t[3] = g.cross;
            }
        }
    }
}

} // namespace

void compute_source_terms(std::span<const double> field, std::span<const std::uint8_t> mask,
                          std::int32_t nx, std::int32_t ny, source_terms& t, work_share share) {
    const index columns = static_cast<index>(nx);
    const index rows = static_cast<index>(ny);
    const item_range mine = items_of(share, rows);
    if (t.per_cell == 4) {
        fill_terms<4>(field, mask, columns, rows, t.values.data(), mine);
    } else {
        fill_terms<3>(field, mask, columns, rows, t.values.data(), mine);
    }
}

} // namespace korva
