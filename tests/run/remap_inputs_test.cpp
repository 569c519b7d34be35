/*
 * Checks how the &remap_inputs group is read and echoed, mostly through tables of texts. Accepted
 * texts go through parse_remap_inputs and the values are compared field by field; refused ones
 * must raise Stop with one exact message. Two tests go through read_remap_inputs and a temporary
 * folder, one of them with the file absent. The last two check the text echo_remap_inputs writes
 * and that parsing it gives the same values back, so echo and parser have to agree on quoting and
 * logicals.
 */
#include "remap_inputs.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korva {
namespace {

// Sets every variable but invertlat and ends without a separator, so that a case can close the
// group at once, leave invertlat to its default, or append an assignment that overrides one made
// here.
const std::string complete_body = "remap_wgt='w.nc', infile='in.nc', var='sst', "
                                  "fromregular=.true., outfile='out.nc'";

struct good_case {
    const char* label;
    std::string text;
    remap_inputs expected;
};

// The braces fill remap_inputs by position, so the arguments keep the order remap_wgt, infile,
// invertlat, var, fromregular, outfile; two swapped texts or logicals would still compile.
remap_inputs inputs(std::string remap_wgt, std::string infile, bool invertlat, std::string var,
                    bool fromregular, std::string outfile) {
    return {std::move(remap_wgt), std::move(infile), invertlat,
            std::move(var),       fromregular,       std::move(outfile)};
}

void expect_equal(const remap_inputs& got, const remap_inputs& want, const char* label) {
    EXPECT_EQ(got.remap_wgt, want.remap_wgt) << label;
    EXPECT_EQ(got.infile, want.infile) << label;
    EXPECT_EQ(got.invertlat, want.invertlat) << label;
    EXPECT_EQ(got.var, want.var) << label;
    EXPECT_EQ(got.fromregular, want.fromregular) << label;
    EXPECT_EQ(got.outfile, want.outfile) << label;
}

TEST(RemapInputs, AcceptsTheNamelistNotation) {
    const std::string long_path(150, 'p');
    // The row with other groups holds characters that must not count: the '/' in a='/' is inside
    // quotes and does not end &other, the quote after the trailing '!' opens no text, and the
    // second &remap_inputs has no effect, so remap_wgt stays w.nc. In the row with doubled quotes,
    // 'it''s, a file.nc   ' becomes it's, a file.nc, while the leading blank of ' lead' is kept.
    const std::vector<good_case> cases = {
        {"one line, invertlat defaults to false", "&remap_inputs " + complete_body + " /",
         inputs("w.nc", "in.nc", false, "sst", true, "out.nc")},
        {"names in any case and order, one a line",
         "&REMAP_INPUTS\n OutFile = 'o.nc'\n VAR = \"t\"\n FromRegular = F\n"
         " INVERTLAT = T\n Infile = 'i.nc'\n REMAP_WGT = 'r.nc'\n/\n",
         inputs("r.nc", "i.nc", true, "t", false, "o.nc")},
        {"logical spellings", "&remap_inputs " + complete_body + ", invertlat=.T. /",
         inputs("w.nc", "in.nc", true, "sst", true, "out.nc")},
        {"logical .FALSE. and false",
         "&remap_inputs remap_wgt='w.nc' infile='in.nc' var='sst' fromregular=.FALSE. "
         "outfile='out.nc' invertlat=false /",
         inputs("w.nc", "in.nc", false, "sst", false, "out.nc")},
        {"doubled quotes, commas and blanks inside quotes, trailing blanks dropped",
         "&remap_inputs remap_wgt='it''s, a file.nc   ' infile=\"say \"\"hi\"\"\" var='sst' "
         "fromregular=t outfile=' lead' /",
         inputs("it's, a file.nc", "say \"hi\"", false, "sst", true, " lead")},
        {"comments and other groups are skipped",
         "! a comment line\n&other a='/', b=1 /\n&remap_inputs ! comment\n" + complete_body +
             " ! trailing '\n/\n&remap_inputs remap_wgt='second.nc' /",
         inputs("w.nc", "in.nc", false, "sst", true, "out.nc")},
        {"a later assignment wins", "&remap_inputs " + complete_body + " var='b' /",
         inputs("w.nc", "in.nc", false, "b", true, "out.nc")},
        {"values longer than 100 characters are kept whole",
         "&remap_inputs " + complete_body + " outfile='" + long_path + "' /",
         inputs("w.nc", "in.nc", false, "sst", true, long_path)},
        {"blanks around the equals sign and separating commas",
         "&remap_inputs remap_wgt = 'w.nc' ,, infile\n=\n'in.nc', var ='sst',fromregular= .true.,"
         "outfile='out.nc',/",
         inputs("w.nc", "in.nc", false, "sst", true, "out.nc")},
    };
    for (const good_case& c : cases) {
        // Caught inside the loop, so a row that stops is recorded as a failure and the rows after
        // it still run.
        try {
            expect_equal(parse_remap_inputs(c.text, "korva_use_in"), c.expected, c.label);
        } catch (const Stop& stop) {
            ADD_FAILURE() << c.label << ": stopped with " << stop.message();
        }
    }
}

struct bad_case {
    const char* label;
    std::string text;
    std::string message;
};

TEST(RemapInputs, RefusesBadGroupsWithAMessageNamingFileLineAndProblem) {
    const std::vector<bad_case> cases = {
        {"no group", "&other a=1 /\n", "korva_use_in: no group &remap_inputs found"},
        {"empty file", "", "korva_use_in: no group &remap_inputs found"},
        {"missing remap_wgt", "&remap_inputs infile='i' var='v' fromregular=t outfile='o' /",
         "korva_use_in: the group &remap_inputs does not set remap_wgt"},
        {"missing fromregular", "&remap_inputs remap_wgt='w' infile='i' var='v' outfile='o' /",
         "korva_use_in: the group &remap_inputs does not set fromregular"},
        {"missing outfile", "&remap_inputs remap_wgt='w' infile='i' var='v' fromregular=t /",
         "korva_use_in: the group &remap_inputs does not set outfile"},
        {"unknown variable", "&remap_inputs\n" + complete_body + "\n verbose=t /",
         "korva_use_in, line 3: unknown variable verbose in the group &remap_inputs"},
        {"not a logical", "&remap_inputs\n\n fromregular=yes /",
         "korva_use_in, line 3: the value of fromregular must be a logical (.true. or "
         ".false.), not 'yes'"},
        {"unquoted text", "&remap_inputs\n infile=in.nc /",
         "korva_use_in, line 2: the value of infile must be a text in quotes"},
        {"unterminated quote", "&remap_inputs\n infile='in.nc /\n",
         "korva_use_in, line 2: the quoted text is not closed on its line"},
        {"unterminated group", "\n&remap_inputs " + complete_body + "\n",
         "korva_use_in, line 2: the group &remap_inputs is not closed by '/'"},
        {"missing equals sign", "&remap_inputs infile 'x' /",
         "korva_use_in, line 1: '=' expected after infile"},
        {"text glued to a value", "&remap_inputs infile='x'y /",
         "korva_use_in, line 1: unexpected text after the value of infile"},
        {"stray character", "&remap_inputs\n\n\n = 'x' /",
         "korva_use_in, line 4: unexpected character '=' in the group &remap_inputs"},
    };
    for (const bad_case& c : cases) {
        try {
            parse_remap_inputs(c.text, "korva_use_in");
            // Reached only when the parser returns, since a Stop jumps straight to the handler.
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message(), c.message) << c.label;
        }
    }
}

TEST(RemapInputs, AMissingFileStopsNamingIt) {
    testing::temp_dir dir;
    try {
        read_remap_inputs(dir / "korva_use_in");
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        // Searching for two parts of the message keeps the path of the temporary folder out of the
        // comparison.
        EXPECT_NE(stop.message().find("Cannot open the run configuration"), std::string::npos);
        EXPECT_NE(stop.message().find("korva_use_in: No such file or directory"),
                  std::string::npos);
    }
}

TEST(RemapInputs, ReadsTheGroupFromTheFile) {
    testing::temp_dir dir;
    testing::write_text(dir / "korva_use_in", "&remap_inputs " + complete_body + " /\n");
    expect_equal(read_remap_inputs(dir / "korva_use_in"),
                 inputs("w.nc", "in.nc", false, "sst", true, "out.nc"), "file");
}

TEST(RemapInputs, EchoShowsTheGroupAndEveryVariableInOrder) {
    std::ostringstream out;
    // The quote in w'x.nc has to come out doubled, or the echoed text would end after the w when
    // read as a namelist.
    echo_remap_inputs(out, inputs("w'x.nc", "in.nc", false, "sst", true, "out.nc"));
    EXPECT_EQ(out.str(), " &remap_inputs\n"
                         " remap_wgt = 'w''x.nc',\n"
                         " infile = 'in.nc',\n"
                         " invertlat = .false.,\n"
                         " var = 'sst',\n"
                         " fromregular = .true.,\n"
                         " outfile = 'out.nc'\n"
                         " /\n");
}

TEST(RemapInputs, EchoedGroupReadsBackToTheSameValues) {
    // invertlat is true here because its default is false: an echo that dropped it would otherwise
    // pass. The quotes, comma and blanks in remap_wgt exercise the quoting; no text ends in a
    // blank, which the parser would drop.
    const remap_inputs original = inputs("a 'b', c.nc", "in.nc", true, "v", false, "o.nc");
    std::ostringstream out;
    echo_remap_inputs(out, original);
    expect_equal(parse_remap_inputs(out.str(), "echo"), original, "round trip");
}

} // namespace
} // namespace korva
