#pragma once

#include "grid_description.hpp"
#include "work_share.hpp"

#include <cstdint>
#include <span>

namespace korva {

// Each function here works cell by cell, on the cells of one share of the arrays (all of them
// by default), so that threads can share the cells out.

// Normalises a conservative map's result by the normalisation option (none: divide by
// frac * area; destarea: divide by frac; fracarea: unchanged), setting cells whose divisor is
// zero to 0. Other map types are left as they are. frac_area is working space of one element
// per destination cell.
void normalise(std::span<double> result, std::int32_t map_type, std::int32_t norm_opt,
               const grid_description& destination, std::span<double> frac_area,
               work_share share = {});

// Gives the missing value to every destination cell that lacks data (see lacks_data).
void mask_destination(std::span<double> result, std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage, work_share share = {});

// Gives the missing value to the inactive source cells of one level.
void mask_source(std::span<double> level, std::span<const std::uint8_t> source_mask,
                 work_share share = {});

} // namespace korva
