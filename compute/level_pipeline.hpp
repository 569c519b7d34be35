#pragma once

#include "compute_step.hpp"
#include "data_missing.hpp"
#include "fill_rule.hpp"
#include "level_buffers.hpp"
#include "level_remap.hpp"
#include "level_worker.hpp"
#include "source_level.hpp"
#include "thread_pacing.hpp"
#include "thread_team.hpp"
#include "weights_file.hpp"
#include "work_arrays.hpp"

#include <cstddef>
#include <memory>
#include <span>

namespace korva {

// The one loop that remaps a sequence of source levels, for every front end: the levels come
// from a level_source, their results go to a level_sink. Both are called only on the thread
// that runs the loop, the I/O thread, which makes every call of a file library; a level worker
// computes the levels beside it with the team, and calls neither.

// One source level as its source hands it over: its values where the source holds them.
struct level_view {
    stored_view values;         // the level's cells as stored
    std::size_t row_length = 1; // cells per row
    bool reversed_rows = false; // the rows of values are in the reverse of the level's order
    // The rows of values start at the level's column column_shift: the level's column i is
    // column (i + row_length - column_shift) mod row_length of values (see widen_cells).
    std::size_t column_shift = 0;
    // The cells of values that are missing whatever they hold (a masked array's mask); empty:
    // none. They are widened as NaN, which the level's missing-data rule must take as missing.
    std::span<const bool> masked;
    // The level itself as doubles in the level's order of rows, in a buffer of the source's
    // that the loop may change: the level is computed from it, and masked in it, without a
    // copy. Empty: the loop reads values, as they are when they are doubles in the level's
    // order, no cell is masked and the plan does not mask the source level, else widened into
    // a buffer of its own.
    std::span<double> own_doubles;
    const data_missing* missing = nullptr; // what marks missing data at this level; null: none
    // Not empty when values hold each value with its bytes in big-endian order, as a classic
    // netCDF file stores them: the bytes of values themselves, which the loop turns into the
    // machine's order in place before it uses them.
    std::span<std::byte> big_endian;
};

// The levels to remap, read on the I/O thread.
class level_source {
  public:
    virtual ~level_source() = default;
    virtual std::size_t levels() const = 0;
    // Reads level n, for n = 0, 1, ... in order. The view of level n stays valid until level
    // n + 2 is read, by which time level n is written. May stop.
    virtual level_view read(std::size_t n) = 0;
};

// What becomes of the levels, written on the I/O thread in level order.
class level_sink {
  public:
    virtual ~level_sink() = default;
    // While level n is computed, once level n + 1 is read: what comes before its results.
    virtual void begin(std::size_t n) = 0;
    // On the threads that compute level n, once it is computed and before it is written,
    // each share of the team once: source (the level as doubles, masked when the plan says
    // so) and result (the remapped field), of which the sink may take the cells of share
    // for its write, such as in the byte order of a file. Nothing by default.
    virtual void encode(std::size_t n, std::span<const double> source,
                        std::span<const double> result, work_share share) {
        (void)n;
        (void)source;
        (void)result;
        (void)share;
    }
    // Once level n is computed: source and result as encode had them.
    virtual void write(std::size_t n, std::span<const double> source,
                       std::span<const double> result) = 0;
};

// What is done with every level.
struct level_plan {
    fill_rule fill = fill_rule::missing_value;
    level_remap order = level_remap::first_order;
    // The source level the sink gets holds the missing value at its cells without valid data:
    // those inactive, and those whose value is missing at the level.
    bool mask_source = false;
};

// Remaps every level of source into sink, in order: each level as doubles (widened, the rows
// put in order), its remap (with its gradients for a second-order map), normalisation, then
// masking or the donor fill, by compute_level; the source level masked when the plan asks.
// The source mask must have been remapped, and the donors found, before (prepare_levels),
// with the same team, which shares the compute of each level out; worker computes the levels
// beside the calling thread, with the team, and computes nothing of this call once it returns.
// buffers must be allocated for the levels of source (widened when any level is not used as
// its source holds it). Told of the end of each step, on the thread that did it, through ended
// when it is set.
//
// The calls, on the I/O thread, against the compute beside it:
//
//     I/O thread:   read 0 | read 1, begin 0 | await 0 | write 0, read 2, begin 1 | await 1 | ...
//     level worker:          compute 0 ..................  compute 1 ...........................
//
// What the front end shows is that of the levels done one after the other (read, begin,
// compute, write): a level's compute that stops does so once its level is begun, and a read
// that fails is reported once the levels before it are written, not when it happened.
//
// With pacing, each level is computed by as many of the team's threads as the pacing says,
// told of each level's compute and of the I/O thread's work beside it; without, by all.
// Either way the team computes with all its threads again once the call returns.
void remap_levels(level_source& source, level_sink& sink, const level_plan& plan,
                  const weights_file& weights, work_arrays& work, level_buffers& buffers,
                  thread_team& team, level_worker& worker, const step_hook& ended = {},
                  thread_pacing* pacing = nullptr);

// One lane of the levels computed side by side: its own working arrays (prepared by
// prepare_levels), buffers and compute thread.
struct level_lane {
    work_arrays work;
    level_buffers buffers;
    std::unique_ptr<level_worker> worker;
};

// Remaps every level of source into sink as remap_levels does, with the same results, but
// level n computed by lane n % lanes.size() alone, on its thread, so that as many levels as
// there are lanes are computed at once: for levels too small to share out over a team, whose
// every step would cost more to hand out than to do. The source's view of level n must stay
// valid until level n + lanes.size() + 1 is read; the sink's encode of level n runs on its
// lane's thread as one share, beside those of the levels of the other lanes. The calls, with
// two lanes:
//
//     I/O thread:  read 0, read 1 | begin 0 | await 0 | read 2 | write 0 | begin 1 | await 1 |
//     lane 0:      compute 0 .....................    compute 2 ...........................
//     lane 1:              compute 1 ...................................    compute 3 ......
void remap_levels_in_lanes(level_source& source, level_sink& sink, const level_plan& plan,
                           const weights_file& weights, std::span<level_lane> lanes,
                           const step_hook& ended = {});

} // namespace korva
