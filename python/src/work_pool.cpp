#include "work_pool.hpp"

#include "level_compute.hpp"

namespace korva::python {

work_pool::lease::~lease() {
    const std::lock_guard lock(pool_.mutex_);
    pool_.free_.push_back({fill_, how_, std::move(set_)});
}

namespace {

std::unique_ptr<thread_team> new_team(const weights_file& weights, std::ostream& out) {
    auto team =
        std::make_unique<thread_team>(compute_threads(requested_threads(), level_work(weights)));
    if (const std::string shortfall = team->shortfall(); !shortfall.empty()) {
        out << shortfall << '\n';
    }
    return team;
}

} // namespace

work_pool::lease work_pool::take(fill_rule fill, level_remap how, const weights_file& weights,
                                 std::ostream& out) {
    std::unique_ptr<compute_set> taken;
    {
        const std::lock_guard lock(mutex_);
        for (auto set = free_.begin(); set != free_.end(); ++set) {
            if (set->fill == fill && set->how == how) {
                taken = std::move(set->set);
                free_.erase(set);
                break;
            }
        }
    }
    if (taken) {
        if (!taken->team->started_here()) {
            // The team's threads are those of the parent process: its handles are given up
            // without a join, which would wait for ever.
            (void)taken->team.release();
            taken->team = new_team(weights, out);
        }
        return lease(*this, fill, how, std::move(taken));
    }
    // Made outside the lock: the donor search of a large grid takes seconds.
    auto set = std::make_unique<compute_set>();
    set->team = new_team(weights, out);
    // Any level may be given in a narrower type, and hold NaN.
    allocate_work_arrays(set->work, fill, how, weights, {.missing_data = true});
    set->buffers = allocate_level_buffers(static_cast<std::size_t>(weights.source.size),
                                          static_cast<std::size_t>(weights.destination.size), true);
    prepare_levels(fill, weights, set->work, {}, {}, set->team.get());
    return lease(*this, fill, how, std::move(set));
}

} // namespace korva::python
