#pragma once
// The built-in file formats. Registration is an explicit call, not a static initialiser: a static
// library would drop those.
#include <memory>

#include "imaging/file_format.h"

namespace txdv::imaging {

std::unique_ptr<TImageFileFormat> MakeTargaFormat();
std::unique_ptr<TImageFileFormat> MakeDdsFormat();
std::unique_ptr<TImageFileFormat> MakePngFormat();
std::unique_ptr<TImageFileFormat> MakeBitmapFormat();

// Registers TGA, DDS, PNG and BMP in that order, then the core's options; later calls do nothing.
void InitImageFileFormats();

}  // namespace txdv::imaging
