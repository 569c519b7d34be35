/*
 * Turns the fuzzer's bytes into a chain of edits on an nc_model. mutate calls edit until the bytes
 * run out; edit picks one kind of change and lets the helpers draw its values, lengths, names,
 * shapes and attributes. They share one byte_reader, so the order of the draws decides what a
 * given input means. The edits do not keep the model consistent: names may repeat and types may
 * not suit the format, and write_model later leaves out what the library refuses.
 */
#include "mutate.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace korva::fuzz {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// 2147483647 and -2147483648 are the ends of a signed 32-bit integer, and 2147483648 and
// 4294967296 are 2^31 and 2^32. 9007199254740993 is 2^53 + 1, which has no double of its own and
// is held as 9007199254740992.
constexpr std::array<double, 26> special_values = {
    std::numeric_limits<double>::quiet_NaN(),
    inf,
    -inf,
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    2.0,
    1.0e20,
    1.0000000200408773e20, // the programs' missing value
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    2147483647.0,
    -2147483648.0,
    2147483648.0,
    4294967296.0,
    9007199254740993.0,
    1.0e300,
    90.0,
    -90.0,
    180.0,
    360.0,
    3.14159265359,
};

// Lengths whose arrays no allocation can hold, beyond the 32-bit counts or at their edge.
constexpr std::array<std::size_t, 3> huge_lengths = {2147483647, 2147483648, 4294967297};

// The explicit length of 7 keeps the two zero bytes after KORVA, which a string_view made from the
// literal alone would drop.
constexpr std::array<std::string_view, 22> texts = {
    "",
    " ",
    "degrees",
    "radians",
    "degrees_north",
    "Degrees",
    "deg",
    "none",
    "destarea",
    "fracarea",
    "Conservative remapping",
    "Bilinear remapping",
    "Bicubic remapping",
    "Distance weighted avg of nearest neighbors",
    "KORVA",
    "TELV-KOB",
    "none   ",
    std::string_view("KORVA\0\0", 7),
    "hours since 2000-01-01",
    "standard",
    " fracarea",
    "Conservative remapping with a long tail of text beyond any field of one hundred "
    "characters, as a careless writer might leave it",
};

constexpr std::array<nc_type, 12> types = {NC_BYTE,  NC_CHAR,   NC_SHORT,  NC_INT,
                                           NC_FLOAT, NC_DOUBLE, NC_UBYTE,  NC_USHORT,
                                           NC_UINT,  NC_INT64,  NC_UINT64, NC_STRING};

// Names the readers and the output look for beyond those of the model itself.
constexpr std::array<std::string_view, 19> extra_names = {
    "units",    "_FillValue", "missing_value", "title",       "calendar",
    "time",     "t",          "time_counter",  "lat",         "lon",
    "x",        "y",          "num_wgts1",     "S2",          "input",
    "latitude", "longitude",  "scale_factor",  "conventions",
};

template <class T, std::size_t N>
const T& pick(byte_reader& in, const std::array<T, N>& values) {
    return values[in.below(N)];
}

// Draws a plain small number, a special value, raw bits or a change of the current value, each
// from its own case. The last kind stays near what the file held, so an address of 12 may become
// 11 or 13, just past a limit that a random double would rarely meet.
double value(byte_reader& in, double current) {
    switch (in.below(4)) {
    case 0:
        // below(16) gives 0 to 15, so the result runs from -4 to 11 and takes in zero and negative
        // counts.
        return static_cast<double>(in.below(16)) - 4.0; // small counts and addresses
    case 1:
        return pick(in, special_values);
    case 2:
        return in.raw_double();
    default:
        switch (in.below(4)) {
        case 0:
            return -current;
        case 1:
            return current + 1.0;
        case 2:
            return current - 1.0;
        default:
            return current * 2.0;
        }
    }
}

// One byte picks the size class, weighted towards small arrays so that most edited files stay
// cheap to use: 200 of the 256 byte values give 0 to 9, and only 250 to 255 give a huge length.
std::size_t length(byte_reader& in) {
    const std::uint8_t b = in.byte();
    if (b < 200) {
        return b % 10;
    }
    if (b < 240) {
        // b is 200 to 239 here, so b % 60 is 20 to 59 and the length 30 to 69.
        return 10 + b % 60;
    }
    if (b < 250) {
        return b < 245 ? 1000 : 4096;
    }
    return huge_lengths[b % huge_lengths.size()];
}

std::string name(byte_reader& in, const nc_model& model) {
    // The views point into the model's own strings, so the model must not change while they are in
    // use. The chosen one is returned as a new string, which lets a caller overwrite the very name
    // it was taken from.
    std::vector<std::string_view> names(extra_names.begin(), extra_names.end());
    for (const nc_dimension& d : model.dims) {
        names.push_back(d.name);
    }
    for (const nc_variable& v : model.vars) {
        names.push_back(v.name);
        for (const nc_attribute& a : v.atts) {
            names.push_back(a.name);
        }
    }
    for (const nc_attribute& a : model.global_atts) {
        names.push_back(a.name);
    }
    // The one choice past the end stands for a fresh text drawn from the bytes instead of a known
    // name.
    const std::size_t choice = in.below(names.size() + 1);
    return choice < names.size() ? std::string(names[choice]) : in.text(12);
}

// Gives zero to four dimensions, where none makes a scalar and one dimension may come up twice. No
// edit removes a dimension, so an index that is valid here stays valid.
std::vector<std::size_t> shape(byte_reader& in, const nc_model& model) {
    std::vector<std::size_t> dims(in.below(5));
    for (std::size_t& d : dims) {
        d = in.below(model.dims.size());
    }
    return dims;
}

nc_attribute attribute(byte_reader& in, const nc_model& model) {
    nc_attribute att;
    att.name = name(in, model);
    // Half of the draws are text at once, and the other half may still pick NC_CHAR from the
    // table, so text attributes outnumber those of any other type.
    att.type = in.below(2) == 0 ? NC_CHAR : pick(in, types);
    if (att.type == NC_CHAR || att.type == NC_STRING) {
        att.text = in.below(2) == 0 ? std::string(pick(in, texts)) : in.text(120);
    } else {
        att.numbers.resize(1 + in.below(3));
        for (double& number : att.numbers) {
            number = value(in, 0.0);
        }
    }
    return att;
}

std::vector<nc_attribute>& attribute_owner(byte_reader& in, nc_model& model) {
    // Owner 0 is the file itself and owner n is variable n - 1: with three variables the range is
    // 0 to 3, and 3 means vars[2]. Without variables only the global attributes are left.
    const std::size_t owner = in.below(model.vars.size() + 1);
    return owner == 0 ? model.global_atts : model.vars[owner - 1].atts;
}

// The pointer goes into model.vars, so it holds only until a variable is added or erased.
nc_variable* some_variable(byte_reader& in, nc_model& model) {
    return model.vars.empty() ? nullptr : &model.vars[in.below(model.vars.size())];
}

nc_dimension* some_dimension(byte_reader& in, nc_model& model) {
    return model.dims.empty() ? nullptr : &model.dims[in.below(model.dims.size())];
}

void edit(nc_model& model, byte_reader& in) {
    nc_dimension* dim = nullptr;
    nc_variable* var = nullptr;
    // Cases 0 to 13 and the default share the fifteen numbers evenly. An edit that finds nothing
    // to act on, such as a variable in a model without any, changes nothing but has still used its
    // bytes.
    switch (in.below(15)) {
    case 0:
        if ((dim = some_dimension(in, model))) {
            dim->length = length(in);
        }
        break;
    case 1:
        if ((dim = some_dimension(in, model))) {
            dim->unlimited = !dim->unlimited;
        }
        break;
    case 2:
        if ((dim = some_dimension(in, model))) {
            dim->name = name(in, model);
        }
        break;
    case 3:
        model.add_dim(name(in, model), length(in), in.below(8) == 0);
        break;
    case 4:
        if ((var = some_variable(in, model))) {
            var->type = pick(in, types);
        }
        break;
    case 5:
        if ((var = some_variable(in, model))) {
            var->dims = shape(in, model);
        }
        break;
    case 6:
        if ((var = some_variable(in, model))) {
            // An empty list is written as zeros, so a first zero is put in to have an element to
            // change. As the list is repeated over the variable, changing a sole element changes
            // every value written.
            if (var->values.empty()) {
                var->values.push_back(0.0);
            }
            double& v = var->values[in.below(var->values.size())];
            v = value(in, v);
        }
        break;
    case 7:
        if ((var = some_variable(in, model))) {
            // value is drawn once, so all the copies are equal and the variable is written with
            // one constant.
            var->values.assign(1 + in.below(4), value(in, 0.0));
        }
        break;
    case 8:
        if (!model.vars.empty()) {
            // Variables refer to dimensions and not to each other, so erasing one leaves no index
            // to repair.
            model.vars.erase(model.vars.begin() +
                             static_cast<std::ptrdiff_t>(in.below(model.vars.size())));
        }
        break;
    case 9:
        if ((var = some_variable(in, model))) {
            var->name = name(in, model);
        }
        break;
    case 10:
        model.vars.push_back({name(in, model), pick(in, types), shape(in, model), {}, {}});
        break;
    case 11: {
        std::vector<nc_attribute>& atts = attribute_owner(in, model);
        // The attribute is built whole before the list changes, since its name may be drawn from
        // that same list.
        const nc_attribute att = attribute(in, model);
        const std::size_t place = in.below(atts.size() + 1);
        if (place < atts.size()) {
            atts[place] = att;
        } else {
            atts.push_back(att);
        }
        break;
    }
    case 12: {
        std::vector<nc_attribute>& atts = attribute_owner(in, model);
        if (!atts.empty()) {
            atts.erase(atts.begin() + static_cast<std::ptrdiff_t>(in.below(atts.size())));
        }
        break;
    }
    case 13:
        model.mode = pick(in, creation_modes);
        break;
    default:
        // The amount is 0 to 255, which suits both readings of it: bytes off the end, or 256ths of
        // the file kept.
        model.truncation = nc_truncation{in.below(2) == 0, in.byte()};
        break;
    }
}

} // namespace

void mutate(nc_model& model, byte_reader& in) {
    // The loop ends because every edit draws at least its own case from the reader; an input
    // already used up leaves the model as it was.
    while (!in.empty()) {
        edit(model, in);
    }
}

} // namespace korva::fuzz
