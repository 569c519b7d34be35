#include "link_weights.hpp"

#include "allocate.hpp"
#include "netcdf_read.hpp"

#include <array>
#include <span>

namespace korva {

namespace {

// Weights 2 and up were read into the tail of wts, from position num_links on, num_wts - 1
// per link; this moves them to their places and puts the first weights before them. Each
// value moves down or stays, and link n's place ends at (n + 1) * num_wts, where the later
// weights of link n + 1 begin no earlier than num_links + (n + 1) * (num_wts - 1): copying
// forwards, link by link upwards, reads every value before anything overwrites it.
void merge_weights(std::vector<double>& wts, const std::vector<double>& first_weights,
                   std::size_t num_wts) {
    const std::size_t links = first_weights.size();
    const std::size_t later = num_wts - 1;
    std::size_t from = links;
    std::size_t to = 0;
    for (std::size_t n = 0; n < links; ++n) {
        wts[to++] = first_weights[n];
        for (std::size_t k = 0; k < later; ++k) {
            wts[to++] = wts[from++];
        }
    }
}

} // namespace

void read_link_weights(const netcdf_file& file, const convention_names& names, int weights_id,
                       int later_id, std::size_t links, std::size_t num_wts,
                       std::vector<double>& weights) {
    if (names.later_weights == nullptr) {
        const std::array<std::size_t, 2> shape{links, num_wts};
        read_var(file, weights_id, names.weights, weights, shape);
    } else if (num_wts <= 1) {
        // With one weight per link the first weights are the whole weight array.
        read_var(file, weights_id, names.weights, weights);
    } else {
        std::vector<double> first;
        allocate(first, links, names.weights);
        const std::array<std::size_t, 2> later_shape{links, num_wts - 1};
        read_var(file, weights_id, names.weights, first);
        read_var(file, later_id, names.later_weights, std::span<double>(weights).subspan(links),
                 later_shape);
        merge_weights(weights, first, num_wts);
    }
}

split_weights split_link_weights(const std::vector<double>& weights, std::size_t num_wts) {
    split_weights parts;
    const std::size_t links = num_wts == 0 ? 0 : weights.size() / num_wts;
    allocate(parts.first, links, "the first weights");
    allocate(parts.later, links * (num_wts - 1), "the later weights");
    for (std::size_t n = 0; n < links; ++n) {
        parts.first[n] = weights[n * num_wts];
        for (std::size_t k = 1; k < num_wts; ++k) {
            parts.later[n * (num_wts - 1) + k - 1] = weights[n * num_wts + k];
        }
    }
    return parts;
}

} // namespace korva
