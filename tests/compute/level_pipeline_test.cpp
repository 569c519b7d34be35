#include "byte_order.hpp"
#include "level_compute.hpp"
#include "level_pipeline.hpp"
#include "output_checks.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace korva {
namespace {

using testing::same_bits;

// A map from a grid of two rows of two cells onto two cells: destination 0 takes a quarter of
// source 0 and three quarters of source 1, destination 1 half of sources 2 and 3. Every cell is
// active unless source_mask says otherwise.
weights_file two_rows_map(std::vector<std::uint8_t> source_mask = {1, 1, 1, 1}) {
    weights_file map;
    map.map_type = map_bilinear;
    map.norm_opt = norm_none;
    map.source.size = 4;
    map.source.rank = 2;
    map.source.dims = {2, 2};
    map.source.mask = std::move(source_mask);
    map.source.center_lat = {0.0, 0.0, 0.5, 0.5};
    map.source.center_lon = {0.0, 0.5, 0.0, 0.5};
    map.destination.size = 2;
    map.destination.rank = 1;
    map.destination.dims = {2};
    map.destination.mask = {1, 1};
    map.destination.center_lat = {0.0, 0.5};
    map.destination.center_lon = {0.25, 0.25};
    map.links = {.num_wts = 1,
                 .num_links = 4,
                 .source = {0, 1, 2, 3},
                 .destination = {0, 0, 1, 1},
                 .weights = {0.25, 0.75, 0.5, 0.5}};
    return map;
}

// Level n of the tests, in the level's order of rows, and its field on the map, by hand: every
// product and sum is exact.
std::vector<double> level_values(std::size_t n) {
    const auto v = static_cast<double>(n);
    return {1.0 + v, 2.0 + v, 4.0 + v, 8.0 + v};
}

std::vector<double> remapped_level(std::size_t n) {
    const auto v = static_cast<double>(n);
    return {0.25 * (1.0 + v) + 0.75 * (2.0 + v), 0.5 * (4.0 + v) + 0.5 * (8.0 + v)};
}

// Levels held in memory as stored values of type T, each read into a view of its own vector;
// the rows stored last first when reversed; with a mask of the cells missing at every level,
// and NaN as missing data; as a classic file stores them, big-endian, when big_endian. Every
// read is logged; the read of level fail_at stops.
template <class T>
class memory_source final : public level_source {
  public:
    memory_source(std::vector<std::vector<T>> levels, std::vector<std::string>& log)
        : stored(std::move(levels)), log_(log) {}

    std::size_t levels() const override { return stored.size(); }

    level_view read(std::size_t n) override {
        log_.push_back("read " + std::to_string(n));
        if (fail_at == n) {
            throw Stop("level " + std::to_string(n) + " cannot be read");
        }
        std::vector<T>& values = stored[n];
        if (big_endian) {
            swap_big_endian(std::span<T>(values));
        }
        std::span<double> own;
        if constexpr (std::is_same_v<T, double>) {
            if (own_doubles) {
                own = values;
            }
        }
        return {.values = std::span<const T>(values),
                .row_length = 2,
                .reversed_rows = reversed,
                .column_shift = column_shift,
                .masked = masked,
                .own_doubles = own,
                .missing = &nan_missing_,
                .big_endian = big_endian ? std::as_writable_bytes(std::span<T>(values))
                                         : std::span<std::byte>()};
    }

    std::vector<std::vector<T>> stored;
    bool reversed = false;
    std::size_t column_shift = 0;
    bool big_endian = false;
    bool own_doubles = false;
    std::span<const bool> masked;
    std::optional<std::size_t> fail_at;

  private:
    std::vector<std::string>& log_;
    const data_missing nan_missing_{{}, true};
};

// What the pipeline handed to its sink, and the order of its calls.
struct pipeline_run {
    std::vector<std::string> log;
    std::vector<std::vector<double>> sources, fields;
    std::vector<const double*> source_data; // where each source level the sink got lies
    // What each level's encode took, cell by cell from the shares of the threads, and into how
    // many shares the level was cut.
    std::vector<std::vector<double>> encoded_sources, encoded_fields;
    std::vector<unsigned> parts;
    std::optional<Stop> stop;
};

// The levels of the tests: at most this many, of 4 source and 2 destination cells.
constexpr std::size_t most_levels = 8;

class recording_sink final : public level_sink {
  public:
    explicit recording_sink(pipeline_run& run)
        : run_(run), sources_(most_levels, std::vector<double>(4)),
          fields_(most_levels, std::vector<double>(2)), parts_(most_levels) {}

    void begin(std::size_t n) override { run_.log.push_back("begin " + std::to_string(n)); }

    // Each share puts its own cells only: two shares at once write different cells.
    void encode(std::size_t n, std::span<const double> source, std::span<const double> result,
                work_share share) override {
        parts_[n] = share.parts;
        const item_range cells = items_of(share, source.size());
        std::copy(source.begin() + static_cast<std::ptrdiff_t>(cells.first),
                  source.begin() + static_cast<std::ptrdiff_t>(cells.end),
                  sources_[n].begin() + static_cast<std::ptrdiff_t>(cells.first));
        const item_range results = items_of(share, result.size());
        std::copy(result.begin() + static_cast<std::ptrdiff_t>(results.first),
                  result.begin() + static_cast<std::ptrdiff_t>(results.end),
                  fields_[n].begin() + static_cast<std::ptrdiff_t>(results.first));
    }

    void write(std::size_t n, std::span<const double> source,
               std::span<const double> result) override {
        run_.log.push_back("write " + std::to_string(n));
        run_.sources.emplace_back(source.begin(), source.end());
        run_.source_data.push_back(source.data());
        run_.fields.emplace_back(result.begin(), result.end());
        run_.encoded_sources.push_back(sources_[n]);
        run_.encoded_fields.push_back(fields_[n]);
        run_.parts.push_back(parts_[n]);
    }

  private:
    pipeline_run& run_;
    std::vector<std::vector<double>> sources_, fields_;
    std::vector<unsigned> parts_;
};

// Runs the pipeline over every level of the source the function makes with the run's log, on
// the map, with a team of threads and a level worker of its own thread, or none (0 threads:
// the calling thread does everything).
template <class T, class MakeSource>
pipeline_run run_pipeline(const MakeSource& make_source, const level_plan& plan,
                          const weights_file& map, unsigned threads,
                          thread_pacing* pacing = nullptr) {
    pipeline_run run;
    memory_source<T> source = make_source(run.log);
    work_arrays work;
    allocate_work_arrays(work, plan.fill, plan.order, map, {.missing_data = true});
    level_buffers buffers = allocate_level_buffers(4, 2, true);
    std::optional<level_worker> worker;
    if (threads == 0) {
        worker.emplace(level_worker::on_calling_thread);
    } else {
        worker.emplace(threads);
    }
    thread_team team(std::max(threads, 1u));
    prepare_levels(plan.fill, map, work, {}, {}, &team);
    recording_sink sink(run);
    try {
        remap_levels(source, sink, plan, map, work, buffers, team, *worker, {}, pacing);
    } catch (const Stop& stop) {
        run.stop = stop;
    }
    // The team computes with all its threads again.
    EXPECT_EQ(team.size(), team.started());
    return run;
}

template <class T>
std::vector<std::vector<T>> stored_levels(std::size_t count, bool reversed) {
    std::vector<std::vector<T>> levels;
    for (std::size_t n = 0; n < count; ++n) {
        const std::vector<double> v = level_values(n);
        const std::vector<double> rows = reversed ? std::vector<double>{v[2], v[3], v[0], v[1]} : v;
        levels.emplace_back(rows.begin(), rows.end());
    }
    return levels;
}

const std::vector<std::string> three_levels_in_order = {
    "read 0", "read 1", "begin 0", "write 0", "read 2", "begin 1", "write 1", "begin 2", "write 2",
};

TEST(LevelPipeline, ReadsBeginsAndWritesEveryLevelInItsOrderWithItsField) {
    for (const unsigned threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::vector<double>> caller = stored_levels<double>(3, false);
        const pipeline_run run = run_pipeline<double>(
            [&](std::vector<std::string>& log) { return memory_source<double>(caller, log); }, {},
            two_rows_map(), threads);
        ASSERT_FALSE(run.stop) << run.stop->message();
        EXPECT_EQ(run.log, three_levels_in_order);
        ASSERT_EQ(run.fields.size(), 3u);
        for (std::size_t n = 0; n < 3; ++n) {
            EXPECT_TRUE(same_bits(run.fields[n], remapped_level(n))) << "level " << n;
            EXPECT_TRUE(same_bits(run.sources[n], level_values(n))) << "level " << n;
        }
    }
}

TEST(LevelPipeline, EncodesEveryCellOfEveryLevelOnTheComputeThreadsBeforeItsWrite) {
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        const pipeline_run run = run_pipeline<float>(
            [&](std::vector<std::string>& log) {
                return memory_source<float>(stored_levels<float>(3, false), log);
            },
            {.mask_source = true}, two_rows_map({1, 0, 1, 1}), threads);
        ASSERT_FALSE(run.stop) << run.stop->message();
        ASSERT_EQ(run.encoded_sources.size(), 3u);
        for (std::size_t n = 0; n < 3; ++n) {
            EXPECT_TRUE(same_bits(run.encoded_sources[n], run.sources[n])) << "level " << n;
            EXPECT_TRUE(same_bits(run.encoded_fields[n], run.fields[n])) << "level " << n;
            EXPECT_EQ(run.parts[n], threads) << "level " << n;
        }
    }
}

TEST(LevelPipeline, PutsLevelsStoredBigEndianIntoTheMachinesOrderFirst) {
    // As a classic file stores them: the same fields and sources as levels stored in the
    // machine's order, widened or used as they are.
    for (const unsigned threads : {1u, 4u}) {
        for (const bool own : {false, true}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, own doubles " << own);
            const pipeline_run doubles = run_pipeline<double>(
                [&](std::vector<std::string>& log) {
                    memory_source<double> source(stored_levels<double>(3, false), log);
                    source.big_endian = true;
                    source.own_doubles = own;
                    return source;
                },
                {.mask_source = true}, two_rows_map(), threads);
            const pipeline_run floats = run_pipeline<float>(
                [&](std::vector<std::string>& log) {
                    memory_source<float> source(stored_levels<float>(3, true), log);
                    source.big_endian = true;
                    source.reversed = true;
                    return source;
                },
                {}, two_rows_map(), threads);
            for (const pipeline_run* run : {&doubles, &floats}) {
                ASSERT_FALSE(run->stop) << run->stop->message();
                ASSERT_EQ(run->fields.size(), 3u);
                for (std::size_t n = 0; n < 3; ++n) {
                    EXPECT_TRUE(same_bits(run->fields[n], remapped_level(n))) << "level " << n;
                    EXPECT_TRUE(same_bits(run->sources[n], level_values(n))) << "level " << n;
                }
            }
        }
    }
}

// Pacing that takes the threads of a script, level after level.
class scripted_pacing final : public thread_pacing {
  public:
    explicit scripted_pacing(std::vector<unsigned> script)
        : thread_pacing(1), script_(std::move(script)) {}
    unsigned threads() const override { return script_[level_ % script_.size()]; }
    void level_done(double, double) override { ++level_; }

  private:
    std::vector<unsigned> script_;
    std::size_t level_ = 0;
};

TEST(LevelPipeline, ComputesEachLevelWithTheThreadsThePacingTakesToTheSameBits) {
    // Levels whose cells are missing here and there, masked, of a map whose sums depend on
    // their order: any number of threads gives every level's bits.
    const std::vector<unsigned> script = {4, 1, 3, 2, 4, 1, 2, 3};
    scripted_pacing pacing(script);
    const auto make = [](std::vector<std::string>& log) {
        std::vector<std::vector<double>> levels = stored_levels<double>(8, false);
        for (std::size_t n = 0; n < levels.size(); ++n) {
            levels[n][n % 4] = std::numeric_limits<double>::quiet_NaN();
            levels[n][(n + 1) % 4] *= 1.0e16;
        }
        return memory_source<double>(levels, log);
    };
    const pipeline_run one =
        run_pipeline<double>(make, {.mask_source = true}, two_rows_map({1, 1, 0, 1}), 1);
    const pipeline_run paced =
        run_pipeline<double>(make, {.mask_source = true}, two_rows_map({1, 1, 0, 1}), 4, &pacing);
    ASSERT_FALSE(one.stop) << one.stop->message();
    ASSERT_FALSE(paced.stop) << paced.stop->message();
    ASSERT_EQ(paced.fields.size(), 8u);
    EXPECT_EQ(paced.parts, script);
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_TRUE(same_bits(paced.fields[n], one.fields[n])) << "level " << n;
        EXPECT_TRUE(same_bits(paced.sources[n], one.sources[n])) << "level " << n;
    }
}

TEST(LevelPipeline, UsesDoublesInTheLevelsOrderWhereTheSourceHoldsThem) {
    // Without masking, the values the source views are the level: the sink gets them where the
    // source holds them.
    std::vector<const double*> held;
    const pipeline_run run = run_pipeline<double>(
        [&](std::vector<std::string>& log) {
            memory_source<double> source(stored_levels<double>(3, false), log);
            for (const std::vector<double>& level : source.stored) {
                held.push_back(level.data());
            }
            return source;
        },
        {}, two_rows_map(), 1);
    ASSERT_FALSE(run.stop) << run.stop->message();
    ASSERT_EQ(run.source_data.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(run.source_data[n], held[n]) << "level " << n;
    }
}

TEST(LevelPipeline, WidensStoredValuesWithTheirRowsPutInTheLevelsOrder) {
    for (const unsigned threads : {1u, 4u}) {
        for (const bool reversed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, reversed " << reversed);
            const pipeline_run run = run_pipeline<float>(
                [&](std::vector<std::string>& log) {
                    memory_source<float> source(stored_levels<float>(3, reversed), log);
                    source.reversed = reversed;
                    return source;
                },
                {}, two_rows_map(), threads);
            ASSERT_FALSE(run.stop) << run.stop->message();
            for (std::size_t n = 0; n < 3; ++n) {
                EXPECT_TRUE(same_bits(run.fields[n], remapped_level(n))) << "level " << n;
                EXPECT_TRUE(same_bits(run.sources[n], level_values(n))) << "level " << n;
            }
        }
    }
}

TEST(LevelPipeline, WidensDoublesOfColumnsFromAnotherStartIntoTheLevelsOrder) {
    // Each stored row holds the level's second column first: doubles, but not in order.
    const pipeline_run run = run_pipeline<double>(
        [&](std::vector<std::string>& log) {
            std::vector<std::vector<double>> levels;
            for (std::size_t n = 0; n < 3; ++n) {
                const std::vector<double> v = level_values(n);
                levels.push_back({v[1], v[0], v[3], v[2]});
            }
            memory_source<double> source(std::move(levels), log);
            source.column_shift = 1;
            return source;
        },
        {}, two_rows_map(), 4);
    ASSERT_FALSE(run.stop) << run.stop->message();
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_TRUE(same_bits(run.fields[n], remapped_level(n))) << "level " << n;
        EXPECT_TRUE(same_bits(run.sources[n], level_values(n))) << "level " << n;
    }
}

TEST(LevelPipeline, CellsTheSourceMasksAreMissingAtTheirLevel) {
    // Source cell 1 is masked: it is widened as NaN, its link to destination 0 is skipped, and
    // destination 0 is scaled from the coverage of the level, 0.25, to that of every level, 1.
    const bool mask[] = {false, true, false, false};
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const pipeline_run run = run_pipeline<double>(
            [&](std::vector<std::string>& log) {
                memory_source<double> source(stored_levels<double>(2, false), log);
                source.masked = mask;
                return source;
            },
            {}, two_rows_map(), threads);
        ASSERT_FALSE(run.stop) << run.stop->message();
        ASSERT_EQ(run.fields.size(), 2u);
        for (std::size_t n = 0; n < 2; ++n) {
            std::vector<double> source = level_values(n);
            std::vector<double> field = remapped_level(n);
            source[1] = std::numeric_limits<double>::quiet_NaN();
            field[0] = 0.25 * source[0] * (1.0 / 0.25);
            EXPECT_TRUE(same_bits(run.sources[n], source)) << "level " << n;
            EXPECT_TRUE(same_bits(run.fields[n], field)) << "level " << n;
        }
    }
}

TEST(LevelPipeline, MasksTheSourceLevelAfterItsRemapWhenThePlanAsks) {
    // Source cell 3 is inactive: the field is remapped from the level as it is, and the sink
    // gets the level with the missing value at cell 3: in the source's own buffer when the
    // source lends it, else in one of the pipeline's.
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "the source's own doubles" : "the source's values, widened");
        std::vector<const double*> held;
        const pipeline_run run = run_pipeline<double>(
            [&](std::vector<std::string>& log) {
                memory_source<double> source(stored_levels<double>(2, false), log);
                source.own_doubles = own;
                for (const std::vector<double>& level : source.stored) {
                    held.push_back(level.data());
                }
                return source;
            },
            {.mask_source = true}, two_rows_map({1, 1, 1, 0}), 1);
        ASSERT_FALSE(run.stop) << run.stop->message();
        ASSERT_EQ(run.sources.size(), 2u);
        for (std::size_t n = 0; n < 2; ++n) {
            std::vector<double> masked = level_values(n);
            masked[3] = testing::missing;
            EXPECT_TRUE(same_bits(run.sources[n], masked)) << "level " << n;
            EXPECT_TRUE(same_bits(run.fields[n], remapped_level(n))) << "level " << n;
            EXPECT_EQ(run.source_data[n] == held[n], own) << "level " << n;
        }
    }
}

TEST(LevelPipeline, AFailedReadStopsOnceTheLevelsBeforeItAreWritten) {
    const pipeline_run run = run_pipeline<double>(
        [](std::vector<std::string>& log) {
            memory_source<double> source(stored_levels<double>(4, false), log);
            source.fail_at = 2;
            return source;
        },
        {}, two_rows_map(), 4);
    ASSERT_TRUE(run.stop);
    EXPECT_EQ(run.stop->message(), "level 2 cannot be read");
    EXPECT_EQ(run.log, (std::vector<std::string>{"read 0", "read 1", "begin 0", "write 0", "read 2",
                                                 "begin 1", "write 1"}));
}

TEST(LevelPipeline, AComputeThatStopsEndsTheRunOnceItsLevelIsBegun) {
    // 2^53 + 1 has no double: the widening of level 1 stops, after level 0 is written and
    // level 1 begun; level 2, read meanwhile, is never computed.
    const pipeline_run run = run_pipeline<std::int64_t>(
        [](std::vector<std::string>& log) {
            memory_source<std::int64_t> source(stored_levels<std::int64_t>(3, false), log);
            source.stored[1][2] = (std::int64_t{1} << 53) + 1;
            return source;
        },
        {}, two_rows_map(), 4);
    ASSERT_TRUE(run.stop);
    EXPECT_EQ(run.stop->message(),
              "The input value 9007199254740993 cannot be widened to double exactly");
    EXPECT_EQ(run.log, (std::vector<std::string>{"read 0", "read 1", "begin 0", "write 0", "read 2",
                                                 "begin 1"}));
    ASSERT_EQ(run.fields.size(), 1u);
    EXPECT_TRUE(same_bits(run.fields[0], remapped_level(0)));
}

TEST(LevelPipeline, ABicubicRemapOnAGridNotDeclaredRegularStopsWithTheLineThatExplainsIt) {
    // The compute prints nothing: the line comes with the stop, for whoever writes its message.
    const pipeline_run run = run_pipeline<double>(
        [](std::vector<std::string>& log) {
            return memory_source<double>(stored_levels<double>(2, false), log);
        },
        {.order = level_remap::bicubic_impossible}, two_rows_map(), 1);
    ASSERT_TRUE(run.stop);
    EXPECT_EQ(run.stop->lines(), " Input grid is not regular, bicubic interpolation \n");
    EXPECT_EQ(run.stop->message(), "              is not possible : We stop ");
    EXPECT_EQ(run.log, (std::vector<std::string>{"read 0", "read 1", "begin 0"}));
}

// Runs the pipeline in lanes, each prepared as a run prepares it, over every level of the
// source the function makes.
template <class T, class MakeSource>
pipeline_run run_in_lanes(const MakeSource& make_source, const level_plan& plan,
                          const weights_file& map, std::size_t lanes) {
    pipeline_run run;
    memory_source<T> source = make_source(run.log);
    std::vector<level_lane> side_by_side(lanes);
    for (level_lane& lane : side_by_side) {
        allocate_work_arrays(lane.work, plan.fill, plan.order, map, {.missing_data = true});
        lane.buffers = allocate_level_buffers(4, 2, true);
        prepare_levels(plan.fill, map, lane.work, {});
        lane.worker = std::make_unique<level_worker>(static_cast<unsigned>(lanes));
    }
    recording_sink sink(run);
    try {
        remap_levels_in_lanes(source, sink, plan, map, side_by_side);
    } catch (const Stop& stop) {
        run.stop = stop;
    }
    return run;
}

TEST(LevelsInLanes, EveryLevelIsComputedAsOneAtATimeAndWrittenInItsOrder) {
    for (const std::size_t lanes : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << lanes << " lanes");
        const pipeline_run run = run_in_lanes<float>(
            [](std::vector<std::string>& log) {
                memory_source<float> source(stored_levels<float>(5, true), log);
                source.reversed = true;
                return source;
            },
            {}, two_rows_map(), lanes);
        ASSERT_FALSE(run.stop) << run.stop->message();
        ASSERT_EQ(run.fields.size(), 5u);
        for (std::size_t n = 0; n < 5; ++n) {
            EXPECT_TRUE(same_bits(run.fields[n], remapped_level(n))) << "level " << n;
            EXPECT_TRUE(same_bits(run.sources[n], level_values(n))) << "level " << n;
        }
        if (lanes == 2) {
            EXPECT_EQ(run.log, (std::vector<std::string>{"read 0", "read 1", "begin 0", "read 2",
                                                         "write 0", "begin 1", "read 3", "write 1",
                                                         "begin 2", "read 4", "write 2", "begin 3",
                                                         "write 3", "begin 4", "write 4"}));
        }
    }
}

TEST(LevelsInLanes, AFailedReadOrComputeStopsOnceTheLevelsBeforeItAreWritten) {
    const pipeline_run read = run_in_lanes<double>(
        [](std::vector<std::string>& log) {
            memory_source<double> source(stored_levels<double>(4, false), log);
            source.fail_at = 3;
            return source;
        },
        {}, two_rows_map(), 2);
    ASSERT_TRUE(read.stop);
    EXPECT_EQ(read.stop->message(), "level 3 cannot be read");
    EXPECT_EQ(read.log,
              (std::vector<std::string>{"read 0", "read 1", "begin 0", "read 2", "write 0",
                                        "begin 1", "read 3", "write 1", "begin 2", "write 2"}));
    const pipeline_run compute = run_in_lanes<std::int64_t>(
        [](std::vector<std::string>& log) {
            memory_source<std::int64_t> source(stored_levels<std::int64_t>(3, false), log);
            source.stored[1][2] = (std::int64_t{1} << 53) + 1;
            return source;
        },
        {}, two_rows_map(), 2);
    ASSERT_TRUE(compute.stop);
    EXPECT_EQ(compute.stop->message(),
              "The input value 9007199254740993 cannot be widened to double exactly");
    EXPECT_EQ(compute.log, (std::vector<std::string>{"read 0", "read 1", "begin 0", "read 2",
                                                     "write 0", "begin 1"}));
}

} // namespace
} // namespace korva
