// The sweep's advice as the pages read it: levels that remove nothing and
// switches that never happen are not advice.
#include "tools/zivivev-study/model_details.h"

#include <gtest/gtest.h>

using zvstudy::ReadSweepAdvice;

namespace {

// A sweep level as JSON with its error fixed at 0.01, since the cases vary only the triangle count
// and distance. A distance of 0 stands for none: the loop in the first test turns it into null
// before the sweep is read.
nlohmann::json Level(double lod, double triangles, double distance) {
    return {
        {"lod", lod}, {"triangles", triangles}, {"error", 0.01}, {"distance_at_target", distance}};
}

// The distance is a json value rather than a double so that a case can pass nullptr for a switch
// that never happens. The fixed screen_size is what the expected texts show as "(0.5 of the
// screen)".
nlohmann::json Switch(double from, double to, nlohmann::json distance) {
    return {{"from_lod", from},   {"to_lod", to},       {"distance", distance},
            {"screen_size", 0.5}, {"diameter_px", 512}, {"error_px", 0.2}};
}

} // namespace

// Each case checks both the switches kept and the sentence made from them. Going from 500 to 490
// triangles leaves 98% of the level before, so that switch goes; yet 999 of 1000 stays where the
// level itself says switched is true. The comma tells the two notes apart: "6,288" is worded by
// the reader, "6288" is the sweep's own note passed on unchanged.
TEST(SweepAdvice, KeepsRealSwitchesAndSaysWhyThereAreNone) {
    struct Case {
        const char* Name;
        nlohmann::json Sweep;
        // The count left after filtering, which can be lower than the number of switches in Sweep.
        size_t Switches;
        std::string Text;
    };
    // A full-detail row whose efficiency of 0.9 lies above the 0.5 target, backing the "no switch
    // needed" text.
    const nlohmann::json above = {{"lod", 1}, {"subset", nullptr}, {"quad_efficiency", 0.9}};
    const Case cases[] = {
        {"every level its own",
         {{"target", 0.5},
          {"levels", {Level(1, 1000, 20), Level(0.5, 500, 26), Level(0.25, 250, 35)}},
          {"switches", {Switch(1, 0.5, 20), Switch(0.5, 0.25, 26)}}},
         2,
         "1 \u2192 0.5 at 20 (0.5 of the screen); 0.5 \u2192 0.25 at 26 (0.5 of the screen)"},
        {"simplification removes nothing",
         {{"target", 0.5},
          {"levels", {Level(1, 6288, 64), Level(0.5, 6288, 64), Level(0.25, 6288, 64)}},
          {"switches", {Switch(1, 0.5, 64), Switch(0.5, 0.25, 64)}}},
         0,
         "simplification kept 6,288 of 6,288 triangles: no level of detail to switch to"},
        {"the last level removes almost nothing more",
         {{"target", 0.5},
          {"levels", {Level(1, 1000, 20), Level(0.5, 500, 26), Level(0.25, 490, 27)}},
          {"switches", {Switch(1, 0.5, 20), Switch(0.5, 0.25, 26)}}},
         1,
         "1 \u2192 0.5 at 20 (0.5 of the screen)"},
        {"never below the target",
         {{"target", 0.5},
          {"levels", {Level(1, 1000, 0), Level(0.5, 500, 0)}},
          {"switches", {Switch(1, 0.5, nullptr)}},
          {"rows", {above}}},
         0,
         "above the target at every distance swept: no switch needed"},
        {"the sweep's own verdicts win",
         {{"target", 0.5},
          {"levels",
           {Level(1, 1000, 20),
            {{"lod", 0.5}, {"triangles", 999}, {"triangle_ratio", 0.999}, {"switched", true}}}},
          {"switches", {Switch(1, 0.5, 20)}}},
         1,
         "1 \u2192 0.5 at 20 (0.5 of the screen)"},
        {"the sweep's own note",
         {{"target", 0.5},
          {"levels",
           {Level(1, 6288, 64),
            {{"lod", 0.5}, {"triangles", 6288}, {"triangle_ratio", 1}, {"switched", false}}}},
          {"switches", nlohmann::json::array()},
          {"notes",
           {"simplification kept 6288 of 6288 triangles: no level of detail to switch to"}}},
         0,
         "simplification kept 6288 of 6288 triangles: no level of detail to switch to"},
    };
    // Taken by value because the cases are const and the loop edits the sweep. The contains test
    // must come first: operator[] on a mutable object would add the missing key to the handwritten
    // levels.
    for (Case c : cases) {
        // A level without a distance reads as null, as the sweep writes it.
        for (nlohmann::json& l : c.Sweep["levels"])
            if (l.contains("distance_at_target") && l["distance_at_target"] == 0)
                l["distance_at_target"] = nullptr;
        const zvstudy::SweepAdvice advice = ReadSweepAdvice(c.Sweep);
        EXPECT_EQ(advice.Switches.size(), c.Switches) << c.Name;
        EXPECT_EQ(zvstudy::AdviceText(advice), c.Text) << c.Name;
    }
}

// Ratios are against the first level, not the one before: 600 / 800 = 0.75 and 100 / 800 = 0.125,
// where 100 / 600 would give about 0.167. The sweep here has levels alone, without target,
// switches or rows.
TEST(SweepAdvice, GivesEachLevelItsRealTriangleRatio) {
    const zvstudy::SweepAdvice advice = ReadSweepAdvice(
        {{"levels", {Level(1, 800, 20), Level(0.5, 600, 26), Level(0.25, 100, 30)}}});
    // An assertion that ends the test, as the lines below index up to Levels[2].
    ASSERT_EQ(advice.Levels.size(), 3u);
    EXPECT_DOUBLE_EQ(*advice.Levels[1].TriangleRatio, 0.75);
    EXPECT_DOUBLE_EQ(*advice.Levels[2].TriangleRatio, 0.125);
    EXPECT_FALSE(advice.Levels[2].Dropped);
    // Not JSON at all: nothing, and no throw.
    EXPECT_TRUE(ReadSweepAdvice(nlohmann::json::parse("[1,", nullptr, false)).Levels.empty());
}
