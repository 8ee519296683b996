// The tiny tables for the whole test program, and the bundled tables of this
// build behind them on LOCPATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support_tiny_tables.h"

namespace zeq::test {
namespace {

class TinyTablesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = new TableDir;
        write_standard_tables(*dir_);
        const std::string locpath = dir_->path() + ";" + ZEQ_SHARE_DIR;
        setenv("LOCPATH", locpath.c_str(), 1);
    }
    void TearDown() override {
        delete dir_;  // puts LOCPATH back
        dir_ = nullptr;
    }

private:
    TableDir* dir_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TinyTablesEnvironment);

}  // namespace
}  // namespace zeq::test
