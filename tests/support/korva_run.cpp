/*
 * Prepares the folder of a run, runs the program in it and compares runs at different thread
 * counts. write_run_files puts the weights, the input data and the configuration in place, which
 * the korva_run constructor does before it starts the program. run_at_thread_counts builds one
 * korva_run per thread count and holds the exit status, standard output and output bytes of the
 * first as the reference for the others.
 */
#include "korva_run.hpp"

#include "nc_writer.hpp"

#include <stdexcept>

namespace korva::testing {

namespace {

void write_input(const std::filesystem::path& path, const input_fixture& input) {
    nc_writer file(path);
    // dims and count grow together, slowest dimension first, so that count[i] is the extent of
    // dims[i]; for time it is the number of records to write.
    std::vector<std::string> dims;
    std::vector<std::size_t> count;
    if (input.has_time) {
        file.dim("time", NC_UNLIMITED);
        file.var("time", NC_DOUBLE, {"time"});
        file.text_att("time", "units", "hours since 2000-01-01 00:00:00");
        dims.push_back("time");
        count.push_back(input.time.size());
    }
    if (input.nlat > 0) {
        file.dim("lat", input.nlat);
        dims.push_back("lat");
        count.push_back(input.nlat);
    }
    file.dim("lon", input.nlon);
    dims.push_back("lon");
    count.push_back(input.nlon);
    file.var(input.var, input.type, dims);
    file.text_att(input.var, "units", "K");
    for (const input_fixture::attribute& att : input.attributes) {
        file.double_att(input.var, att.name, att.values, att.type);
    }
    // The default fixture gives 1 * 2 * 3 = 6, its number of values. With has_time and an empty
    // time the product is 0, so values must be empty too and no data is written.
    std::size_t held = 1;
    for (const std::size_t extent : count) {
        held *= extent;
    }
    if (input.values.size() != held) {
        throw std::invalid_argument("input fixture: " + std::to_string(input.values.size()) +
                                    " values for a variable of " + std::to_string(held));
    }
    // Written as slabs: the extent of a record variable is set by the records written.
    if (input.has_time && !input.time.empty()) {
        file.put_slab("time", {0}, {input.time.size()}, input.time);
    }
    if (held > 0) {
        file.put_slab(input.var, std::vector<std::size_t>(count.size(), 0), count, input.values);
    }
    file.close();
}

std::string logical(bool value) {
    return value ? ".true." : ".false.";
}

} // namespace

void write_run_files(const std::filesystem::path& dir, const run_setup& setup) {
    write_weights(dir / "weights.nc", setup.weights);
    write_input(dir / "in.nc", setup.input);
    // var and outfile go between single quotes as they are, so neither may contain a single quote.
    std::string config = "&remap_inputs\n";
    config += "  remap_wgt = 'weights.nc'\n";
    config += "  infile = 'in.nc'\n";
    config += "  invertlat = " + logical(setup.invertlat) + "\n";
    config += "  var = '" + setup.input.var + "'\n";
    config += "  fromregular = " + logical(setup.fromregular) + "\n";
    config += "  outfile = '" + setup.outfile + "'\n";
    config += "/\n";
    write_text(dir / "korva_use_in", config);
}

korva_run::korva_run(const std::filesystem::path& exe, const run_setup& setup,
                     const exe_options& options)
    : outfile_(setup.outfile) {
    write_run_files(dir_.path(), setup);
    result_ = run_exe(exe, dir_.path(), options);
}

thread_count_runs run_at_thread_counts(const std::filesystem::path& exe, const run_setup& setup,
                                       const std::vector<unsigned>& counts) {
    std::string differences;
    std::optional<exe_result> first_result;
    std::optional<std::string> first_output; // the output file's bytes, when there is one
    for (const unsigned threads : counts) {
        const korva_run run(exe, setup, {.threads = threads});
        const std::filesystem::path output = run / setup.outfile;
        const std::optional<std::string> bytes =
            std::filesystem::exists(output) ? std::optional(read_text(output)) : std::nullopt;
        if (!first_result) {
            first_result = run.result();
            first_output = bytes;
            continue;
        }
        const std::string at = " at " + std::to_string(threads) + " threads;";
        if (run.result().exit_status != first_result->exit_status) {
            differences += " exit status" + at;
        }
        if (run.result().output != first_result->output) {
            differences += " standard output" + at;
        }
        // Two runs without an output file compare equal; one with and one without differ, as an
        // empty optional never equals a string.
        if (bytes != first_output) {
            differences += " output file" + at;
        }
    }
    // With no counts at all this gives an empty text and -1. A later run at 4 threads that differs
    // only in its file gives " output file at 4 threads;".
    return {differences, first_result ? first_result->exit_status : -1};
}

} // namespace korva::testing
