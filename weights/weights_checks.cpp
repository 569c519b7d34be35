/*
 * Checks the grid extents, weight count and link addresses of a weights file, throwing Stop at the
 * first violation. read_grids_and_links checks the weight count before it reads any array, and the
 * shapes and addresses once the file is closed. Addresses are then turned from 1-based to 0-based,
 * so later code can index cells with them directly.
 */
#include "weights_checks.hpp"

#include "stop.hpp"

#include <algorithm>
#include <string>

namespace korva {

namespace {

// Whether the non-negative extents multiply to size. The product only grows once a zero
// extent is ruled out, so it is compared as it is formed and never overflows: both factors
// stay within the 32-bit range before each product.
bool multiplies_to(std::span<const std::int32_t> dims, std::int32_t size) {
    // Has to precede the loop: for (5, 0) and size 0 the loop would give up at 5 > 0, although the
    // product is 0.
    if (std::find(dims.begin(), dims.end(), 0) != dims.end()) {
        return size == 0;
    }
    // For (3, 2) and size 6 the product goes 3, 6 and matches; for size 7 it never exceeds the
    // size and fails only at the final comparison.
    std::int64_t product = 1;
    for (const std::int32_t extent : dims) {
        product *= extent;
        if (product > size) {
            return false;
        }
    }
    return product == size;
}

} // namespace

std::string extents_text(std::span<const std::int32_t> dims) {
    std::string text = "(";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(dims[i]);
    }
    return text + ")";
}

// Without links any weight count passes, even 0.
void check_weight_count(std::int32_t num_wts, std::int32_t num_links, std::string_view num_wgts) {
    if (num_links > 0 && num_wts < 1) {
        throw Stop("The link list has " + std::to_string(num_links) + " links but " +
                   std::string(num_wgts) + " is " + std::to_string(num_wts) +
                   ": each link needs at least one weight");
    }
}

void check_grid_shape(std::string_view grid, std::span<const std::int32_t> dims, std::int32_t size,
                      std::string_view rank_name, std::string_view dims_name) {
    // Without this an empty list would pass for a grid of one cell, as the empty product is 1.
    if (dims.empty()) {
        throw Stop("The " + std::string(grid) + " grid has the rank 0 (" + std::string(rank_name) +
                   "); a grid needs at least one dimension");
    }
    // Signs are settled before multiplying, since (-2, -3) would otherwise match the size 6.
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (dims[i] < 0) {
            throw Stop("The " + std::string(grid) + " grid has the negative extent " +
                       std::to_string(dims[i]) + " in element " + std::to_string(i + 1) + " of " +
                       std::string(dims_name));
        }
    }
    if (!multiplies_to(dims, size)) {
        throw Stop("The extents " + extents_text(dims) + " of " + std::string(dims_name) +
                   " do not multiply to the " + std::string(grid) + " grid size " +
                   std::to_string(size));
    }
}

// An empty list passes; with size 0 any address at all is refused. Links are counted from 1 in the
// message.
void check_addresses(std::span<const std::int32_t> addresses, std::int32_t size,
                     std::string_view grid, std::string_view var_name) {
    for (std::size_t n = 0; n < addresses.size(); ++n) {
        const std::int32_t address = addresses[n];
        if (address < 1 || address > size) {
            throw Stop("Link " + std::to_string(n + 1) + " has the " + std::string(grid) +
                       " address " + std::to_string(address) + " in " + std::string(var_name) +
                       ", outside the " + std::string(grid) + " grid's 1 to " +
                       std::to_string(size));
        }
    }
}

void to_cell_indices(std::vector<std::int32_t>& addresses, std::int32_t size, std::string_view grid,
                     std::string_view var_name) {
    // The whole list is checked before any element changes, so a stop leaves addresses as they
    // were. For size 6, addresses 1 to 6 become 0 to 5; a second call would refuse the 0 or shift
    // the list again.
    check_addresses(addresses, size, grid, var_name);
    for (std::int32_t& address : addresses) {
        address -= 1;
    }
}

} // namespace korva
