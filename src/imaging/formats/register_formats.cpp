#include "imaging/formats/formats.h"

namespace txdv::imaging {

void InitImageFileFormats() {
    // The order decides which format wins when two of them accept the same content.
    static constexpr TImageFileFormatFactory BuiltIn[] = {MakeTargaFormat, MakeDdsFormat, MakePngFormat,
                                                          MakeBitmapFormat};
    RegisterFileFormatsOnce(BuiltIn);
}

}  // namespace txdv::imaging
