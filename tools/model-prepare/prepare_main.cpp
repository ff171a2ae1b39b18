// zivivev-prepare MODEL FOLDER [CONVERTER OPTIONS]: the model made ready in
// FOLDER/media/hebe.sdkmesh with its textures, where the program finds it
// when started in FOLDER.
#include "tools/cli/command_line.h"
#include "tools/model-prepare/model_prepare.h"
#include "tools/sdkmesh-convert/convert_options.h"
#include "tools/temp-files/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace fs = std::filesystem;

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "zivivev-prepare: %s\n", message.c_str());
    return 1;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// Every file of `from` renamed into `to` over its namesake; a namesake with
// the same bytes (the user's own file, when the model came from `to`) is
// left as it is, and nothing else in `to` is touched.
bool MoveFiles(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), from));
    if (ec) {
        error = from.string() + ": " + ec.message();
        return false;
    }
    for (const fs::path& file : files) {
        const fs::path target = to / file;
        if (fs::is_regular_file(target, ec) && SameBytes(from / file, target)) continue;
        fs::create_directories(target.parent_path(), ec);
        fs::rename(from / file, target, ec);
        if (ec) {
            error = target.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string model, folderName;
    objconvert::ConvertOptions checked; // read here only to refuse a bad one before any work
    CLI::App app("Puts MODEL (an .sdkmesh as it is, any other format converted, centred and\n"
                 "9 units across unless the options say otherwise) into FOLDER/media as\n"
                 "hebe.sdkmesh, with its textures. MODEL itself is never changed.",
                 "zivivev-prepare");
    zvcli::Configure(app, 19);
    app.add_option("MODEL", model, "the model file")->type_name("")->required();
    app.add_option("FOLDER", folderName, "the run folder")->type_name("")->required();
    objconvert::AddConvertOptions(app, checked);
    // MODEL and FOLDER come first, and may start with '-' (a file "-a.obj"):
    // taken as they are, after "--", with the converter options before.
    std::vector<char*> args(argv, argv + argc);
    if (argc >= 3 && std::string_view(argv[1]).rfind("--", 0) != 0 &&
        std::string_view(argv[2]).rfind("--", 0) != 0) {
        static char end[] = "--";
        args.erase(args.begin() + 1, args.begin() + 3);
        args.insert(args.end(), {end, argv[1], argv[2]});
    }
    if (const std::optional<int> exit = zvcli::Parse(app, int(args.size()), args.data()))
        return *exit;
    const fs::path folder = folderName, media = folder / "media";
    std::error_code ec;
    fs::create_directories(media, ec);
    if (!fs::is_directory(media, ec)) return Fail(media.string() + ": cannot make the folder");

    // Made in a fresh folder beside media/ and moved in only when complete,
    // so that no file of another model or an earlier conversion is mixed in.
    zvtemp::TempFolder work;
    std::string error, sdkmesh, output;
    if (!work.Make(folder.string(), ".prepare", error)) return Fail(error);
    if (!zvprepare::PrepareModel(model, work.Path(), objconvert::GivenConvertOptions(app), sdkmesh,
                                 error, &output))
        return Fail(error);
    const fs::path staged = fs::path(work.Path()) / "hebe.sdkmesh";
    if (fs::path(sdkmesh).parent_path() == work.Path()) {
        // Ours (converted, or copied under a name the program can open).
        fs::rename(sdkmesh, staged, ec);
        if (ec) return Fail(staged.string() + ": " + ec.message());
    } else if (!zvprepare::StageModel(sdkmesh, work.Path(), "hebe.sdkmesh", error)) {
        // The user's .sdkmesh is copied, never moved.
        return Fail(error);
    }
    if (!MoveFiles(work.Path(), media, error)) return Fail(error);
    // The converter's summary names the file where it is now.
    const std::string written = fs::path(sdkmesh).string(),
                      shown = (media / "hebe.sdkmesh").string();
    for (size_t at = output.find(written); at != std::string::npos; at = output.find(written, at))
        output.replace(at, written.size(), shown);
    std::fputs(output.c_str(), stdout);
    return 0;
}
