#include "imaging/formats/formats.h"
#include "imaging/imaging_options.h"

namespace txdv::imaging {

void InitImageFileFormats() {
    // The order decides which format wins when two of them accept the same content.
    static constexpr TImageFileFormatFactory BuiltIn[] = {MakeTargaFormat, MakeDdsFormat, MakePngFormat,
                                                          MakeBitmapFormat};
    RegisterFileFormatsOnce(BuiltIn);
    // The core's options come after the formats' own, as their ids are published in that order.
    RegisterCoreOptions();
}

}  // namespace txdv::imaging
