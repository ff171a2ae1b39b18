// A model in any format made ready for the program: an .sdkmesh is used as it
// is; anything else is converted by sdkmesh-convert (built beside the running
// executable) with the default model's fit, centred with its largest extent 9
// units, plus whatever converter options the caller passes on.
#pragma once

#include <string>
#include <vector>

namespace zvprepare {

// Returns the .sdkmesh to load for `model` in `sdkmeshPath`: the model itself
// when it is an .sdkmesh the program's file functions can name, otherwise
// `workFolder`/model.sdkmesh (the folder is made when missing; it should be
// fresh) with the textures it names beside it: an .sdkmesh copied, any other
// format converted, its textures copied from the model's folder unless the
// converter wrote them out of the model itself.
// `converterOutput` gets what the converter printed on success (its summary
// lines). On failure returns false with a one-line reason naming the file;
// converter options with an .sdkmesh are refused so.
bool PrepareModel(const std::string& model, const std::string& workFolder,
                  const std::vector<std::string>& converterOptions, std::string& sdkmeshPath,
                  std::string& error, std::string* converterOutput = nullptr);

// Copies an .sdkmesh into `folder` as `name` together with the texture files
// it names (relative to its own folder), so that the copy loads as the
// original does. Texture names that leave the model's folder are not copied.
bool StageModel(const std::string& sdkmeshPath, const std::string& folder, const std::string& name,
                std::string& error);

// The texture file names an .sdkmesh's materials hold, each once; false with
// a reason when the file cannot be read or is not an .sdkmesh.
bool TextureNames(const std::string& sdkmeshPath, std::vector<std::string>& names,
                  std::string& error);

// --alpha-test auto|off|CUTOFF and --two-sided auto|off, as the tools that
// pass them on to the converter check them: false with a one-line reason.
bool CheckMaterialOption(const std::string& option, const std::string& value, std::string& error);

// The converter options of --up, --alpha-test and --two-sided, each left out
// when empty (the converter's default).
std::vector<std::string> ConverterOptions(const std::string& up, const std::string& alphaTest,
                                          const std::string& twoSided);

// sdkmesh-convert beside the running executable.
std::string ConverterPath();

} // namespace zvprepare
