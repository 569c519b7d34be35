// The history line of a remapped file: its time, from SOURCE_DATE_EPOCH where it is set, and the
// command as typed.

#include "history_line.hpp"
#include "message_lines.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace korva {
namespace {

// SOURCE_DATE_EPOCH set to value (unset for none) while the object lives.
class epoch_set {
  public:
    explicit epoch_set(const char* value) {
        // The old value is copied into a string before the variable changes, since the pointer
        // from getenv may not survive setenv or unsetenv.
        if (const char* old = std::getenv("SOURCE_DATE_EPOCH")) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv("SOURCE_DATE_EPOCH", value, 1);
        } else {
            unsetenv("SOURCE_DATE_EPOCH");
        }
    }
    ~epoch_set() {
        // A variable that was absent is removed again, not set to an empty string, so the next
        // test finds the environment as it was.
        if (old_) {
            setenv("SOURCE_DATE_EPOCH", old_->c_str(), 1);
        } else {
            unsetenv("SOURCE_DATE_EPOCH");
        }
    }

  private:
    std::optional<std::string> old_;
};

TEST(HistoryLine, TakesItsTimeFromSourceDateEpochElseTheClock) {
    EXPECT_EQ(utc_time_text(0), "1970-01-01T00:00:00Z");
    // 1798000000 is 20810 whole days, which lead to 2026-12-23, and 16000 seconds, which are 4 h
    // 26 min 40 s.
    EXPECT_EQ(utc_time_text(1798000000), "2026-12-23T04:26:40Z");
    EXPECT_EQ(utc_time_text(253402300799), "9999-12-31T23:59:59Z");
    {
        const epoch_set epoch("1798000000");
        EXPECT_EQ(history_time(), 1798000000);
    }
    // An empty value counts as unset, so both rounds take the clock, and the result has to lie
    // between two readings around the call.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        const epoch_set epoch(unset);
        const std::int64_t before = std::time(nullptr);
        const std::int64_t time = history_time();
        EXPECT_GE(time, before);
        EXPECT_LE(time, std::time(nullptr));
    }
    // A sign, a fraction, a trailing letter, one second past the largest time, and a leading
    // space.
    for (const char* wrong : {"-1", "1.5", "12a", "253402300800", " 12"}) {
        const epoch_set epoch(wrong);
        EXPECT_EQ(testing::stop_message_of([] { history_time(); }),
                  "SOURCE_DATE_EPOCH must be a whole number from 0 to 253402300799, "
                  "not '" +
                      std::string(wrong) + "'");
    }
}

TEST(HistoryLine, WritesTheCommandAsTypedWithTheVersionAndTheMap) {
    const std::vector<std::string> args{"--map", "my map.nc", "", "it's", "a\tb", "--output=o.nc"};
    const std::string command = command_text("korva_remap", args);
    // A quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // written, and the quoting opened again. The empty argument needs '' to remain an argument.
    EXPECT_EQ(command, "korva_remap --map 'my map.nc' '' 'it'\\''s' 'a\tb' --output=o.nc");
    EXPECT_EQ(history_line(0, "korva_remap x", "1.0.0", "m.nc"),
              "1970-01-01T00:00:00Z: korva_remap x (korva 1.0.0, map m.nc)");
    EXPECT_EQ(history_with("new", std::nullopt), "new");
    EXPECT_EQ(history_with("new", std::string("old\nolder")), "new\nold\nolder");
}

} // namespace
} // namespace korva
