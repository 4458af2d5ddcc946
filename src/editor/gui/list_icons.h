#pragma once
// The image lists of the IMG panel and the DFF check, drawn in code.
#include <QImage>

namespace txdv::editor {

// The main window's ImageList1 as the IMG list uses it, 16x16: 0 a dictionary (.txd), 1 a model
// (.dff), 2 collisions (.col), 3 animations (.ifp), 4 any other file. Raises std::out_of_range
// for another index.
QImage ImgEntryIcon(int index);

// Twnd_dffcheck's checks, 16x16: 0 found, 1 not found. Raises std::out_of_range for another index.
QImage CheckIcon(int index);

} // namespace txdv::editor
