// What the fuzzer found, kept in tests/data as small files named after what
// they show: each goes along the whole way of a file in a bounded child and
// ends normally (under the sanitizers, with no report).
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/file_journey.h"
#include "tests/common/test_support.h"
#include "tests/fuzz/bounded_child.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzFindings, EveryKeptFileTakesTheWholeWay) {
    vftv::test::TempDir scratch;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(VFTV_TEST_DATA_DIR)) {
        ++files;
        const auto end = vftv::test::runInChild(
            [&] {
                vftv::fuzz::runFileJourney(entry.path().string(), scratch.path().string(), 0);
                return 0;
            },
            120);
        EXPECT_TRUE(end.exited && end.exitCode == 0)
            << entry.path().filename() << ": " << end.describe();
    }
    EXPECT_GT(files, 0) << "no file in " << VFTV_TEST_DATA_DIR;
}

}  // namespace
