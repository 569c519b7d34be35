#pragma once

#include "fill_rule.hpp"
#include "level_buffers.hpp"
#include "level_remap.hpp"
#include "thread_team.hpp"
#include "weights_file.hpp"
#include "work_arrays.hpp"

#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace korva::python {

// The working arrays of a remap and the buffers of its levels in flight, with the team of
// threads that shares out the compute of each level (KORVA_THREADS threads, else the default
// for the size of the levels, as in the programs; the results do not depend on their number).
struct compute_set {
    work_arrays work;
    level_buffers buffers;
    std::unique_ptr<thread_team> team;
};

// The working arrays of the remaps of one weights file, prepared for the levels (the source
// mask remapped, the donors found) and kept for the next remap of the same kind. A remap takes
// one set for itself for all its levels, so that remaps in several threads at once each have
// their own; a set is made only when none of the kind is free.
class work_pool {
  public:
    // One set of working arrays, taken from the pool and given back when it goes.
    class lease {
      public:
        lease(lease&&) = delete;
        ~lease();
        work_arrays& work() { return set_->work; }
        level_buffers& buffers() { return set_->buffers; }
        thread_team& team() { return *set_->team; }

      private:
        friend class work_pool;
        lease(work_pool& pool, fill_rule fill, level_remap how, std::unique_ptr<compute_set> set)
            : pool_(pool), fill_(fill), how_(how), set_(std::move(set)) {}

        work_pool& pool_;
        fill_rule fill_;
        level_remap how_;
        std::unique_ptr<compute_set> set_;
    };

    // A set for the remaps with fill and how of weights (the file this pool serves).
    // A set made by another process, of which this one is a child by fork, keeps its working
    // arrays and gets a team of this process: the other's threads do not run here. A team that
    // could not start every thread asked for says so on out.
    lease take(fill_rule fill, level_remap how, const weights_file& weights, std::ostream& out);

  private:
    struct free_set {
        fill_rule fill;
        level_remap how;
        std::unique_ptr<compute_set> set;
    };

    std::mutex mutex_;
    std::vector<free_set> free_;
};

} // namespace korva::python
