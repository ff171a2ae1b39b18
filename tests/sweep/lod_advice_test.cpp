// The level-of-detail advice on curves worked by hand: where a level falls
// to the target on log distance, and what each switch shows.
#include "tools/zivivev-sweep/lod_advice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Point = LevelCurve::Point;

LevelCurve Curve(double lod, std::vector<std::pair<double, double>> points, double error = 0.0) {
    LevelCurve curve;
    curve.Lod = lod;
    curve.Triangles = static_cast<uint64_t>(1000 * lod);
    curve.Error = error;
    for (const auto& [distance, efficiency] : points) {
        Point p;
        p.Distance = distance;
        // A negative efficiency stands for a step that shaded nothing.
        if (efficiency >= 0) p.Efficiency = p.LiveShare = efficiency; // nothing discarded
        p.MeanArea = 1000.0 / (distance * distance);
        curve.Points.push_back(p);
    }
    return curve;
}

TEST(LodAdvice, EachLevelFallsToTheTargetOnLogDistance) {
    struct Case {
        const char* Name;
        std::vector<std::pair<double, double>> Points;
        TargetCrossing Crossing;
        double Distance; // NaN: none
    };
    const double none = std::nan("");
    const Case cases[] = {
        // Halfway between 0.8 and 0.2 on log distance: the geometric mean.
        {"between steps", {{4, 0.9}, {8, 0.8}, {32, 0.2}, {64, 0.1}}, TargetCrossing::Falls, 16},
        {"a quarter of the way", {{4, 0.6}, {64, 0.2}}, TargetCrossing::Falls, 8},
        {"exactly at a step", {{4, 0.9}, {8, 0.5}, {16, 0.3}}, TargetCrossing::Falls, 8},
        // Steps that shaded nothing are passed over, not read as 0.
        {"over a step without shading", {{4, 0.8}, {8, -1}, {16, 0.2}}, TargetCrossing::Falls, 8},
        // The first fall counts, not a later one after the curve came back.
        {"first fall", {{4, 0.8}, {16, 0.2}, {32, 0.8}, {64, 0.2}}, TargetCrossing::Falls, 8},
        {"never falls", {{4, 0.9}, {16, 0.6}}, TargetCrossing::AlwaysAbove, none},
        {"below from the start",
         {{4, -1}, {8, 0.4}, {16, 0.2}},
         TargetCrossing::BelowFromStart,
         none},
        {"nothing shaded", {{4, -1}, {8, -1}}, TargetCrossing::NoShading, none},
        {"no steps", {}, TargetCrossing::NoShading, none},
    };
    for (const Case& c : cases) {
        AdviceInput input;
        input.Levels = {Curve(1, c.Points)};
        const LodAdvice advice = AdviseLevels(input);
        ASSERT_EQ(advice.Levels.size(), 1u);
        EXPECT_EQ(advice.Levels[0].Crossing, c.Crossing) << c.Name;
        if (std::isnan(c.Distance)) {
            EXPECT_FALSE(advice.Levels[0].DistanceAtTarget) << c.Name;
        } else {
            ASSERT_TRUE(advice.Levels[0].DistanceAtTarget) << c.Name;
            EXPECT_NEAR(*advice.Levels[0].DistanceAtTarget, c.Distance, 1e-9) << c.Name;
        }
        EXPECT_TRUE(advice.Switches.empty());
    }
}

TEST(LodAdvice, SwitchesGiveBothSidesScreenSizeAndErrorInPixels) {
    AdviceInput input;
    input.Target = 0.5;
    input.ProjectionScale = 2.0;
    input.Width = 400;
    input.Height = 200;
    input.Radius = 3.0;
    // Given coarse first: the advice takes them finest first.
    input.Levels = {
        Curve(0.25, {{4, 0.9}, {16, 0.7}, {64, 0.1}}, 0.5),
        Curve(1, {{4, 0.8}, {16, 0.5}, {64, 0.2}}),
        Curve(0.5, {{4, 0.9}, {16, 0.8}, {64, 0.2}}, 0.1),
        Curve(0.125, {{4, 0.9}, {16, 0.9}, {64, 0.9}}, 1.0),
    };
    const LodAdvice advice = AdviseLevels(input);
    ASSERT_EQ(advice.Levels.size(), 4u);
    EXPECT_EQ(advice.Levels[0].Lod, 1);
    EXPECT_EQ(advice.Levels[3].Lod, 0.125);
    ASSERT_EQ(advice.Switches.size(), 3u);

    // 1 -> 0.5 at 16, a step of both: no interpolation needed.
    const SwitchAdvice& first = advice.Switches[0];
    EXPECT_EQ(first.FromLod, 1);
    EXPECT_EQ(first.ToLod, 0.5);
    ASSERT_TRUE(first.Distance && first.ScreenSize && first.ErrorPx);
    EXPECT_DOUBLE_EQ(*first.Distance, 16);
    // The sphere's silhouette: 2 r / sqrt(d^2 - r^2) across the view plane,
    // times the projection's scale over the 2 units of the screen's height.
    const double size = 2.0 * 3.0 / std::sqrt(16.0 * 16.0 - 9.0);
    EXPECT_NEAR(*first.ScreenSize, size, 1e-12);
    EXPECT_NEAR(*first.DiameterPx, size * 200, 1e-9);
    EXPECT_NEAR(*first.EfficiencyBefore, 0.5, 1e-12);
    EXPECT_NEAR(*first.EfficiencyAfter, 0.8, 1e-12);
    EXPECT_NEAR(*first.OvershadingBefore, 2.0, 1e-12);
    EXPECT_NEAR(*first.OvershadingAfter, 1.25, 1e-12);
    // 0.1 units at 16: 2 x 200 / 2 / 16 = 12.5 pixels a unit.
    EXPECT_NEAR(*first.ErrorPx, 0.1 * 12.5, 1e-12);
    EXPECT_NEAR(*first.AreaBefore, 1000.0 / 256, 1e-9);

    // 0.5 -> 0.25 at 32, halfway on log distance between 16 and 64, where
    // 0.25 reads halfway between 0.7 and 0.1, and the mean area 1000 / 32^2.
    const SwitchAdvice& second = advice.Switches[1];
    ASSERT_TRUE(second.Distance);
    EXPECT_NEAR(*second.Distance, 32, 1e-9);
    EXPECT_NEAR(*second.EfficiencyAfter, 0.4, 1e-12);
    EXPECT_NEAR(*second.OvershadingAfter, 2.5, 1e-12);
    EXPECT_NEAR(*second.AreaAfter, 1000.0 / 1024, 1e-9);
    EXPECT_NEAR(*second.ErrorPx, 0.5 * 200 / 32, 1e-12);

    // 0.25 -> 0.125 where 0.25 falls: between 16 and 64 again.
    EXPECT_TRUE(advice.Switches[2].Distance);

    // A level that never falls leaves the next switch without values, and an
    // eye inside the sphere has no screen size.
    input.Levels = {Curve(1, {{2, 0.9}, {4, 0.1}}), Curve(0.5, {{2, 0.9}, {4, 0.2}}),
                    Curve(0.25, {{2, 0.9}, {4, 0.9}})};
    input.Radius = 3.0;
    const LodAdvice near = AdviseLevels(input);
    ASSERT_EQ(near.Switches.size(), 2u);
    ASSERT_TRUE(near.Switches[0].Distance);
    EXPECT_LT(*near.Switches[0].Distance, 3.0);
    EXPECT_FALSE(near.Switches[0].ScreenSize);
    EXPECT_FALSE(near.Switches[0].DiameterPx);
    EXPECT_TRUE(near.Switches[0].ErrorPx);
    ASSERT_TRUE(near.Switches[1].Distance);
    input.Levels[1] = Curve(0.5, {{2, 0.9}, {4, 0.9}});
    const LodAdvice never = AdviseLevels(input);
    const SwitchAdvice& blank = never.Switches[1];
    EXPECT_EQ(blank.FromLod, 0.5);
    EXPECT_EQ(blank.ToLod, 0.25);
    EXPECT_FALSE(blank.Distance || blank.ScreenSize || blank.EfficiencyBefore ||
                 blank.EfficiencyAfter || blank.ErrorPx);

    // The JSON says so with nulls; the table with a dash and why.
    const std::string json = SweepJson(zvjson::Json::array(), {never});
    EXPECT_NE(json.find("{\"lod\": 0.5, \"triangles\": 500, \"triangle_ratio\": 0.5, "
                        "\"switched\": true, \"error\": 0, \"distance_at_target\": null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"from_lod\": 0.5, \"to_lod\": 0.25, \"distance\": null, "
                        "\"screen_size\": null, \"diameter_px\": null, \"efficiency_before\": "
                        "null, \"efficiency_after\": null, \"overshading_before\": null, "
                        "\"overshading_after\": null, \"error_px\": null}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.rfind("{\"rows\": [], \"target\": 0.5,", 0), 0u) << json;
    const std::string table = AdviceTable(never);
    EXPECT_NE(table.find("- (at or above 0.5 at every distance)"), std::string::npos) << table;
}

// A level the simplifier could hardly reduce (5 % or less of the level
// switched to before it) is no level to switch to: each level's real ratio is
// given beside the one asked for, the switches go between the others, and a
// note says why, in the table, the JSON and the advice itself.
TEST(LodAdvice, ALevelThatRemovesNearlyNothingIsNoLevelToSwitchTo) {
    struct Case {
        const char* Name;
        std::vector<uint64_t> Triangles; // of lod 1, 0.5, 0.25, 0.125
        std::vector<std::pair<double, double>> Switches;
        std::vector<std::string> Notes;
    };
    const Case cases[] = {
        {"nothing removed",
         {6288, 6288, 6288, 6288},
         {},
         {"simplification kept 6288 of 6288 triangles: no level of detail to switch to"}},
        {"hardly anything removed",
         {1000, 990, 960, 951},
         {},
         {"simplification kept 951 of 1000 triangles: no level of detail to switch to"}},
        {"one level stuck, then the next reduces",
         {1000, 980, 400, 390},
         {{1, 0.25}},
         {"lod 0.5: simplification kept 980 of the 1000 triangles of lod 1: no switch to it",
          "lod 0.125: simplification kept 390 of the 400 triangles of lod 0.25: no switch to "
          "it"}},
        {"each removes enough", {1000, 500, 260, 240}, {{1, 0.5}, {0.5, 0.25}, {0.25, 0.125}}, {}},
    };
    const double lods[] = {1, 0.5, 0.25, 0.125};
    for (const Case& c : cases) {
        AdviceInput input;
        input.Radius = 1.0;
        input.ProjectionScale = 2.0;
        input.Height = 100;
        for (size_t i = 0; i < 4; ++i) {
            LevelCurve curve = Curve(lods[i], {{4, 0.9}, {16, 0.2 + 0.1 * double(i)}, {64, 0.1}});
            curve.Triangles = c.Triangles[i];
            input.Levels.push_back(curve);
        }
        const LodAdvice advice = AdviseLevels(input);
        ASSERT_EQ(advice.Levels.size(), 4u) << c.Name;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(advice.Levels[i].TriangleRatio,
                             double(c.Triangles[i]) / double(c.Triangles[0]))
                << c.Name;
        std::vector<std::pair<double, double>> pairs;
        for (const SwitchAdvice& s : advice.Switches)
            pairs.push_back({s.FromLod, s.ToLod});
        EXPECT_EQ(pairs, c.Switches) << c.Name;
        EXPECT_EQ(advice.Notes, c.Notes) << c.Name;
        // Each switch is read where the level it leaves falls to the target.
        for (const SwitchAdvice& s : advice.Switches)
            for (const LevelAdvice& level : advice.Levels) {
                if (level.Lod == s.FromLod) {
                    EXPECT_EQ(s.Distance, level.DistanceAtTarget) << c.Name;
                }
            }

        const std::string table = AdviceTable(advice);
        const std::string json = SweepJson(zvjson::Json::array(), {advice});
        for (const std::string& note : c.Notes) {
            EXPECT_NE(table.find("  " + note + "\n"), std::string::npos) << table;
            EXPECT_NE(json.find("\"" + note + "\""), std::string::npos) << json;
        }
        if (c.Notes.empty()) {
            EXPECT_NE(json.find("\"notes\": []}"), std::string::npos) << json;
        }
    }

    // The real ratio beside the one asked for, in the table and the JSON.
    AdviceInput input;
    input.ModelTriangles = 2000; // the model as loaded, not in the sweep
    input.Levels = {Curve(0.5, {{4, 0.9}}), Curve(0.25, {{4, 0.9}})};
    input.Levels[0].Triangles = 1960;
    input.Levels[1].Triangles = 600;
    const LodAdvice advice = AdviseLevels(input);
    EXPECT_NE(AdviceTable(advice).find("    0.5       1960   0.98"), std::string::npos)
        << AdviceTable(advice);
    const std::string json = SweepJson(zvjson::Json::array(), {advice});
    EXPECT_NE(json.find("\"lod\": 0.25, \"triangles\": 600, \"triangle_ratio\": 0.3, "
                        "\"switched\": true"),
              std::string::npos)
        << json;
}

} // namespace
