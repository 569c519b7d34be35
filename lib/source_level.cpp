#include "source_level.hpp"

#include <algorithm>

namespace korva {

void widen_cells(const source_level& level, std::size_t nlon, bool invertlat,
                 std::span<double> target, std::size_t first, std::size_t end) {
    std::visit(
        [&](const auto& stored) {
            // Row by row: within a row the cells of the file and of the target are in the
            // same order.
            std::size_t c = first;
            while (c < end) {
                const std::size_t j = c / nlon;
                const std::size_t nlat = target.size() / nlon;
                const std::size_t row_end = std::min(end, (j + 1) * nlon);
                const std::size_t from = (invertlat ? nlat - 1 - j : j) * nlon + (c - j * nlon);
                for (std::size_t k = 0; k < row_end - c; ++k) {
                    target[c + k] = static_cast<double>(stored[from + k]);
                }
                c = row_end;
            }
        },
        level.values);
}

} // namespace korva
