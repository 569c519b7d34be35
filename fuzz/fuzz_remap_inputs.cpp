// Fuzz target of the run configuration reader: any bytes as the text of korva_use_in. A
// configuration that parses must be echoed as one that parses to the same values.

#include "remap_inputs.hpp"
#include "stop.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

namespace {

bool same(const korva::remap_inputs& a, const korva::remap_inputs& b) {
    return a.remap_wgt == b.remap_wgt && a.infile == b.infile && a.invertlat == b.invertlat &&
           a.var == b.var && a.fromregular == b.fromregular && a.outfile == b.outfile;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    korva::remap_inputs inputs;
    try {
        inputs = korva::parse_remap_inputs(text, "korva_use_in");
    } catch (const korva::Stop&) {
        return 0;
    }
    std::ostringstream echo;
    korva::echo_remap_inputs(echo, inputs);
    if (!same(korva::parse_remap_inputs(echo.str(), "the echo"), inputs)) {
        __builtin_trap();
    }
    return 0;
}
