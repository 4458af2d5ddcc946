#pragma once
// What the owner-drawn lists of the IMG panel and the DFF check draw for one line, worked out
// without a window: the windows paint exactly this.
#include <cstdint>
#include <string>

namespace txdv::editor {

// A line's rectangle in the list, in pixels (right and bottom exclusive).
struct LineRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// A text at a point (its top-left corner) in a colour 0xRRGGBB.
struct LineText {
    std::string Text;
    int X = 0;
    int Y = 0;
    std::uint32_t Colour = 0;
};

// A picture of the window's image list at a point (its top-left corner).
struct LineIcon {
    int Index = 0;
    int X = 0;
    int Y = 0;
};

} // namespace txdv::editor
