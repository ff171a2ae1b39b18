// The pieces of the study's gate that decide on their own: which models a
// budget's globs cover, what a model's path relative to its input is, and the
// coverage change of two bitmaps.
#include "tools/coverage-mask/coverage_mask.h"
#include "tools/zivivev-study/budget_rules.h"
#include "tools/zivivev-study/relative_path.h"
#include "tools/zivivev-study/study_comparison.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(BudgetGlobs, MatchFolderNamesAndAnyFoldersForDoubleStars) {
    struct Case {
        const char* Glob;
        const char* Path;
        bool Matches;
    } cases[] = {
        {"**", "a.obj", true},
        {"**", "props/deep/a.obj", true},
        {"*.obj", "a.obj", true},
        {"*.obj", "props/a.obj", false}, // '*' stays within a folder name
        {"props/**", "props/a.obj", true},
        {"props/**", "props/x/y/a.obj", true},
        {"props/**", "propsx/a.obj", false},
        {"**/*.ac", "a.ac", true}, // '**' is zero folders too
        {"**/*.ac", "x/y/a.ac", true},
        {"a/**/b.glb", "a/b.glb", true},
        {"a/**/b.glb", "a/x/y/b.glb", true},
        {"a/**/b.glb", "a/x/y/c.glb", false},
        {"car?.glb", "car1.glb", true},
        {"car[0-9].glb", "carx.glb", false},
        {"car[!0-9].glb", "carx.glb", true},
        {"Props/*.obj", "props/a.obj", false}, // case matters, as in the file system
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_TRUE(zvstudy::ValidGlob(c.Glob, why)) << c.Glob << ": " << why;
        EXPECT_EQ(zvstudy::GlobMatches(c.Glob, c.Path), c.Matches) << c.Glob << " ~ " << c.Path;
    }
    for (const char* bad : {"", "/abs/*.obj", "a//b", "a/", "a**", "x/**b/c", "[ab", "a\\"}) {
        std::string why;
        EXPECT_FALSE(zvstudy::ValidGlob(bad, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(RelativePaths, AreBelowTheDeepestInputThatNamesTheModel) {
    const fs::path root = fs::temp_directory_path() / ("zv-relative-" + std::to_string(getpid()));
    fs::create_directories(root / "lib" / "props" / "sub");
    std::ofstream(root / "lib" / "list.txt") << "props/sub\n";
    const std::string model = (root / "lib" / "props" / "sub" / "a.obj").string();
    using zvstudy::RelativeToInputs;
    EXPECT_EQ(RelativeToInputs({(root / "lib").string()}, model), "props/sub/a.obj");
    EXPECT_EQ(RelativeToInputs({(root / "lib").string(), (root / "lib" / "props").string()}, model),
              "sub/a.obj");
    EXPECT_EQ(RelativeToInputs({"@" + (root / "lib" / "list.txt").string()}, model),
              "props/sub/a.obj");
    EXPECT_EQ(RelativeToInputs({model}, model), "a.obj");
    // A folder spelled with a trailing slash or "..".
    EXPECT_EQ(RelativeToInputs({(root / "lib" / "props" / ".." / "").string()}, model),
              "props/sub/a.obj");
    fs::remove_all(root);
}

TEST(CoverageMasks, ChangeIsTheShareCoveredInOneOnlyAndSurvivesThePbm) {
    zvcoverage::CoverageMask a, b;
    a.Width = b.Width = 9; // rows of two bytes, the second padded
    a.Height = b.Height = 2;
    a.Bits = {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    b.Bits = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    zvcoverage::CoverageMask read;
    std::string error;
    ASSERT_TRUE(zvcoverage::ParsePbm(zvcoverage::PbmBytes(a), read, error)) << error;
    EXPECT_EQ(read.Bits, a.Bits);
    // Covered in either: 7; in one only: the 9th of row 0 and the 8th of row 1.
    EXPECT_DOUBLE_EQ(*zvcoverage::ChangedShare(a, b), 2.0 / 7.0);
    EXPECT_DOUBLE_EQ(*zvcoverage::ChangedShare(a, a), 0.0);
    zvcoverage::CoverageMask other = a;
    other.Width = 6;
    other.Height = 3;
    EXPECT_FALSE(zvcoverage::ChangedShare(a, other).has_value());
    const std::string bytes = zvcoverage::PbmBytes(a);
    EXPECT_FALSE(zvcoverage::ParsePbm(bytes.substr(0, bytes.size() - 1), read, error));
    EXPECT_FALSE(zvcoverage::ParsePbm("P1\n9 2\n" + bytes.substr(7), read, error)); // text PBM
}

TEST(SwitchChanges, MatchSwitchesByTheirLevelsAndCountOneThatCameOrWentWhole) {
    struct Case {
        const char* Before;
        const char* After;
        double Change;
    } cases[] = {
        {"1 -> 0.5 at 20; 0.5 -> 0.25 at 40", "1 -> 0.5 at 25; 0.5 -> 0.25 at 40", 0.25},
        {"1 -> 0.5 at 20", "1 -> 0.5 at 20; 0.5 -> 0.25 at 40", 1.0},
        {"1 -> 0.5 at 20; 0.5 -> 0.25 at 40", "0.5 -> 0.25 at 40", 1.0},
        // A level dropped from the advice: its pair is another one.
        {"1 -> 0.5 at 20", "1 -> 0.25 at 20", 1.0},
        {"", "", 0.0},
        // The sweep's word in place of switches names none.
        {"simplification kept 12 of 12 triangles: no level of detail to switch to", "", 0.0},
        // Older tables: distances in order.
        {"20;40", "20;30", 0.25},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(*zvstudy::SwitchDistanceChange(c.Before, c.After), c.Change)
            << c.Before << " | " << c.After;
}
