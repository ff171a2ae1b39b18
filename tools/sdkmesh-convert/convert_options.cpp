/*
 * Registers the converter's options on a CLI11 app and later hands back the ones that were given,
 * as plain strings. Each value passes through a callback that checks it and stores it in the
 * caller's variables; a refused value throws CLI::ValidationError while the command line is
 * parsed. The callbacks hold references to those variables, so the ConvertOptions must outlive the
 * parsing. GivenConvertOptions gives a result only after parsing, and finds its options by the
 * group name they were registered under.
 */
#include "tools/sdkmesh-convert/convert_options.h"

#include "tools/cli/command_line.h"
#include "tools/model-prepare/model_prepare.h"

#include <cmath>
#include <cstdlib>

namespace objconvert {

namespace {

// Heading in the help and also the key GivenConvertOptions filters by: an option registered
// without this group is not passed on.
const char* const Group = "Converter options";

// Any finite number; underflow (a subnormal) is not an error.
float ParseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // The whole text must be used up: an empty text or "90deg" is refused. So are "inf", "nan" and
    // "1e99", which overflows to infinity.
    if (end == text.c_str() || *end != 0 || !std::isfinite(value))
        throw CLI::ValidationError(option + ": '" + text + "' is not a number");
    return value;
}

// An option of a number that `valid` accepts, refused with `refusal`.
void AddNumber(CLI::App& app, const std::string& name, const std::string& typeName, float& into,
               bool (*valid)(float), const char* refusal, const std::string& description) {
    // Taken as text so that ParseNumber decides what a number is. The name is captured by value
    // because the callback runs after this call has returned; `into` is a reference and has to
    // live until then.
    app.add_option_function<std::string>(
           name,
           [name, &into, valid, refusal](const std::string& text) {
               const float value = ParseNumber(name, text);
               // A null `valid`, as the two rotations pass, accepts any finite number.
               if (valid && !valid(value)) throw CLI::ValidationError(refusal);
               into = value;
           },
           description)
        ->type_name(typeName)
        ->group(Group);
}

} // namespace

void AddConvertOptions(CLI::App& app, ConvertOptions& options) {
    AddNumber(app, "--rotate-y", "DEG", options.RotateY, nullptr, "",
              "turn the model about the vertical axis (after mirroring)");
    AddNumber(app, "--rotate-x", "DEG", options.RotateX, nullptr, "",
              "then turn it about the x axis");
    // Both choices are one letter, so the first character holds the whole value. Without the
    // option, Up keeps its 0.
    zvcli::AddChoice(
        app, "--up", {"y", "z"}, [&options](const std::string& up) { options.Up = up[0]; },
        "the model's up axis, whatever the file declares (OBJ, PLY,\n"
        "STL, 3DS and AC3D files declare none: y)")
        ->group(Group);
    // 0 is refused although it is the field's default: no fitting is asked for by leaving the
    // option out.
    AddNumber(
        app, "--fit", "SIZE", options.Fit, [](float v) { return v > 0; },
        "--fit needs a size above 0",
        "centre the model at the origin and scale its largest\nextent to SIZE");
    AddNumber(
        app, "--simplify", "RATIO", options.Simplify, [](float v) { return v > 0 && v <= 1; },
        "--simplify needs a ratio above 0 and at most 1",
        "keep about RATIO (0 < RATIO <= 1) of each subset's\n"
        "triangles (meshoptimizer; borders between subsets kept)");
    // Below a tenth of a second not even a small file's import starts.
    AddNumber(
        app, "--import-timeout", "SECONDS", options.ImportTimeout,
        [](float v) { return v >= 0.1f && v <= 86400; },
        "--import-timeout needs 0.1 to 86400 seconds",
        "time the import may take (0.1 to 86400, default 60)");
    // AddMaterialOptions sets no group, since other tools register the same pair; without the two
    // calls below, GivenConvertOptions would skip both.
    const auto [alpha, sides] = AddMaterialOptions(
        app, options.AlphaTest, options.TwoSided,
        "auto (the default): cut-outs as the file declares them\n"
        "(glTF alphaMode MASK at its alphaCutoff, OBJ map_d at\n"
        "0.5; glTF BLEND is see-through: kept out of the depth\n"
        "pre-pass); off: every material opaque; a number from 0\n"
        "to 1: every material whose texture has an alpha channel\n"
        "alpha-tested at that cutoff (for AC3D, 3DS and the other\n"
        "formats that declare nothing)",
        "auto (the default): back faces drawn for the materials\n"
        "the file declares two-sided (glTF doubleSided, AC3D's\n"
        "surface flag, assimp's two-sided key); off: culled");
    alpha->group(Group);
    sides->group(Group);
    zvcli::AddFile(app, "--report", "FILE.json", options.ReportPath,
                   "also write a summary of the conversion as one JSON object\n"
                   "(on failure with its \"error\")")
        ->group(Group);
}

std::pair<CLI::Option*, CLI::Option*> AddMaterialOptions(CLI::App& app, std::string& alphaTest,
                                                         std::string& twoSided,
                                                         const std::string& alphaDescription,
                                                         const std::string& twoSidedDescription) {
    // Makes the callback for one option. The target string changes only once the check has passed,
    // and it keeps the text as given, so an empty string still means that the option was absent.
    const auto checked = [](const char* name, std::string& into) {
        return [name, &into](const std::string& text) {
            std::string error;
            if (!zvprepare::CheckMaterialOption(name, text, error))
                throw CLI::ValidationError(error);
            into = text;
        };
    };
    CLI::Option* alpha =
        app.add_option_function<std::string>("--alpha-test", checked("--alpha-test", alphaTest),
                                             alphaDescription)
            ->type_name("auto|off|CUTOFF");
    CLI::Option* sides =
        app.add_option_function<std::string>("--two-sided", checked("--two-sided", twoSided),
                                             twoSidedDescription)
            ->type_name("auto|off");
    return {alpha, sides};
}

// The order is that of registration, not of the command line: "--fit=2 --up z" comes back as
// "--up", "z", "--fit", "2". Name and value are separate entries, however they were joined.
std::vector<std::string> GivenConvertOptions(const CLI::App& app) {
    std::vector<std::string> given;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group() != Group || option->count() == 0) continue;
        given.push_back(option->get_name());
        // The last of a repeated option is the one that counts.
        if (option->get_items_expected_max() > 0) given.push_back(option->results().back());
    }
    return given;
}

} // namespace objconvert
