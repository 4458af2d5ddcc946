// The chunk engine's reading side: a whole PNG, MNG or JNG file into frames.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/formats/png_chunks.h"
#include "imaging/formats/png_common.h"

namespace txdv::imaging {

using namespace png_detail;

namespace {

// Compares exactly four bytes, case included, so a type such as "idat" never matches "IDAT".
bool TypeIs(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The data bytes of the run of chunks of one type that starts at pos (a chunk's length field):
// image data comes in many chunks in a row, and its frame's buffer is sized for all of them at once.
std::size_t RunDataBytes(std::span<const std::uint8_t> data, std::size_t pos, const char* name, std::size_t skip) {
    std::size_t total = 0;
    // The loop stops as soon as fewer than 8 bytes remain for a length and type, or the next chunk
    // has another type. So the count covers only consecutive chunks of the same type.
    while (data.size() - pos >= 8 && TypeIs(&data[pos + 4], name)) {
        const std::uint32_t length = ReadBE32(&data[pos]);
        // A length that would run past the end of the data ends the count instead of reading
        // beyond it.
        if (length > data.size() - pos - 8) break;
        // Skip removes a per-chunk prefix that is not image data, such as the 4-byte sequence
        // number of fdAT. For example, fdAT chunks of 104 and 54 bytes with skip 4 give 150, and a
        // chunk no longer than skip adds nothing.
        total += length > skip ? length - skip : 0;
        // Steps over the header, the data and the CRC. The CRC is clipped to what is left, so pos
        // never passes data.size() when the file ends inside it.
        pos += std::size_t{8} + length + std::min<std::size_t>(4, data.size() - pos - 8 - length);
    }
    return total;
}

// Appends a chunk's data to a frame's stream; the first chunk of a run makes room for the run.
void AppendRun(std::vector<std::uint8_t>& stream, std::span<const std::uint8_t> data, std::size_t chunkPos,
               std::span<const std::uint8_t> payload, const char* name, std::size_t skip) {
    // Only the first chunk of a run finds too little spare capacity. It reserves for every chunk
    // of the run from chunkPos on, its own included, so later chunks of the run append without
    // reallocating.
    if (stream.capacity() - stream.size() < payload.size())
        stream.reserve(stream.size() + RunDataBytes(data, chunkPos, name, skip));
    stream.insert(stream.end(), payload.begin(), payload.end());
}

// Bytes outside printable ASCII become '?', so a damaged type still yields a readable error
// message.
std::string TypeText(const std::uint8_t* type) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (type[i] >= 32 && type[i] < 127) ? static_cast<char>(type[i]) : '?';
    return s;
}

}  // namespace

// Resets every piece of state LoadFile fills. LoadFile calls this first, so one handler can load
// several files in turn.
void TNGFileHandler::Clear() {
    FileType = ngPNG;
    Frames.clear();
    MngHeader = {};
    AnimFrameCount = 0;
    AnimPlayCount = 0;
    GlobalPalette.clear();
    GlobalPaletteEntries = 0;
    GlobalTransparency.clear();
}

// Frames are held through unique_ptr, so the returned reference and earlier frame pointers stay
// valid when the vector grows.
TFrameInfo& TNGFileHandler::AddFrame(int kind) {
    Frames.push_back(std::make_unique<TFrameInfo>());
    Frames.back()->FrameKind = kind;
    return *Frames.back();
}

// Returns false only when the data is shorter than a signature or matches none of the three
// signatures. Damaged content found after that is reported through PngError instead.
bool TNGFileLoader::LoadFile(std::span<const std::uint8_t> data) {
    Clear();
    if (data.size() < 8) return false;
    if (std::equal(PngSignature.begin(), PngSignature.end(), data.begin()))
        FileType = ngPNG;
    else if (std::equal(MngSignature.begin(), MngSignature.end(), data.begin()))
        FileType = ngMNG;
    else if (std::equal(JngSignature.begin(), JngSignature.end(), data.begin()))
        FileType = ngJNG;
    else
        return false;

    // Chunks start right after the 8-byte signature.
    std::size_t pos = 8;
    bool firstChunk = true;
    // A chunk needs 8 bytes for its length and type. A tail shorter than that is ignored, so a
    // file without IEND simply ends where its data ends.
    while (data.size() - pos >= 8) {
        const std::size_t chunkPos = pos;
        const std::uint32_t length = ReadBE32(&data[pos]);
        const std::uint8_t* type = &data[pos + 4];
        pos += 8;
        // In MNG the first chunk is read as the file header whatever its type, and only the first
        // one is.
        const bool isMngHeader = FileType == ngMNG && firstChunk;
        firstChunk = false;

        static constexpr const char* kActedOn[] = {"IHDR", "fcTL", "JHDR", "IDAT", "fdAT", "JDAT", "JDAA", "PLTE",
                                                   "tRNS", "bKGD", "acTL", "IEND", "MEND"};
        const bool acted = isMngHeader || std::any_of(std::begin(kActedOn), std::end(kActedOn),
                                                       [&](const char* n) { return TypeIs(type, n); });
        // Only the types listed above are parsed. Every other chunk is skipped with no check of
        // its contents.
        if (!acted) {
            // Unknown chunks, critical or not, are stepped over.
            const std::uint64_t next = std::uint64_t{pos} + length + 4;
            if (next > data.size()) break;
            pos = static_cast<std::size_t>(next);
            continue;
        }
        // A chunk that is acted on must have all of its data present, but its CRC may be cut short
        // (see below).
        if (length > data.size() - pos)
            PngError("Error when reading " + TypeText(type) + " chunk data. File may be corrupted.");
        const std::span<const std::uint8_t> chunk = data.subspan(pos, length);
        pos += length;
        // Every frame a frame control makes gets its own copy of these, so their size is what
        // the format allows and no more.
        const std::size_t longest = TypeIs(type, "PLTE") ? MaxPaletteBytes : TypeIs(type, "tRNS") ? MaxTransparencyBytes : 0;
        if (longest != 0 && chunk.size() > longest)
            PngError("The " + TypeText(type) + " chunk holds " + std::to_string(chunk.size()) + " bytes, more than the " +
                     std::to_string(longest) + " the format allows. File may be corrupted.");
        pos += std::min<std::size_t>(4, data.size() - pos);  // the CRC is not compared

        // Taken before the chunk is handled. In MNG a PLTE or tRNS that comes before any frame
        // therefore becomes global, and needFrame can report chunks that precede every header.
        TFrameInfo* last = Frames.empty() ? nullptr : Frames.back().get();
        auto needFrame = [&]() -> TFrameInfo& {
            if (last == nullptr)
                PngError("The " + TypeText(type) + " chunk comes before the image header. File may be corrupted.");
            return *last;
        };
        auto needLength = [&](std::size_t n) {
            if (chunk.size() < n)
                PngError("The " + TypeText(type) + " chunk is too short (" + std::to_string(chunk.size()) +
                         " bytes). File may be corrupted.");
        };

        if (isMngHeader) {
            // Reads whole 32-bit words while the chunk holds them. Words the chunk is too short
            // for keep the zero that Clear set.
            for (std::size_t i = 0; i < MngHeader.size() && i * 4 + 4 <= chunk.size(); ++i)
                MngHeader[i] = ReadBE32(&chunk[i * 4]);
        } else if (TypeIs(type, "IHDR")) {
            // The 13 bytes are width and height (4 bytes each), then bit depth, colour type,
            // compression, filter and interlace (1 byte each).
            needLength(13);
            // Each IHDR starts a new frame, so an MNG holding several embedded images yields one
            // frame per image.
            TFrameInfo& f = AddFrame(fkPNG);
            f.IHDR.Width = ReadBE32(&chunk[0]);
            f.IHDR.Height = ReadBE32(&chunk[4]);
            f.IHDR.BitDepth = chunk[8];
            f.IHDR.ColorType = chunk[9];
            f.IHDR.CompressionMethod = chunk[10];
            f.IHDR.FilterMethod = chunk[11];
            f.IHDR.InterlaceMethod = chunk[12];
            f.Width = f.IHDR.Width;
            f.Height = f.IHDR.Height;
        } else if (TypeIs(type, "JHDR")) {
            // JHDR is kept as 16 raw bytes; only its width and height are decoded for the frame.
            needLength(16);
            TFrameInfo& f = AddFrame(fkJNG);
            std::copy_n(chunk.begin(), 16, f.JHDR.begin());
            f.Width = ReadBE32(&chunk[0]);
            f.Height = ReadBE32(&chunk[4]);
        } else if (TypeIs(type, "fcTL")) {
            // The 26 bytes are sequence, width, height, x and y (4 each), delay numerator and
            // denominator (2 each), then dispose and blend (1 each).
            needLength(26);
            if (Frames.empty())
                PngError("The fcTL chunk comes before the image header. File may be corrupted.");
            TFrameControl fc;
            fc.SeqNumber = ReadBE32(&chunk[0]);
            fc.Width = ReadBE32(&chunk[4]);
            fc.Height = ReadBE32(&chunk[8]);
            fc.XOffset = ReadBE32(&chunk[12]);
            fc.YOffset = ReadBE32(&chunk[16]);
            fc.DelayNumer = ReadBE16(&chunk[20]);
            fc.DelayDenom = ReadBE16(&chunk[22]);
            fc.DisposeOp = chunk[24];
            fc.BlendOp = chunk[25];
            TFrameInfo* target = nullptr;
            // A control that comes before any image data belongs to the header's own frame. The
            // default image then doubles as the first animation frame, and its FromFrameControl
            // stays false.
            if (Frames.size() == 1 && Frames[0]->ImageData.empty()) {
                target = Frames[0].get();
            } else if (Frames.back()->FromFrameControl && Frames.back()->ImageData.empty()) {
                // The frame before got no image data: this control replaces its control, so frames
                // never outnumber the data chunks that fill them.
                target = Frames.back().get();
            } else {
                // A new frame copies header, palette and transparency from the first frame, not
                // its background. The copied Has flags mean a later PLTE or tRNS cannot replace
                // them.
                const TFrameInfo& first = *Frames[0];
                TFrameInfo& f = AddFrame(first.FrameKind);
                f.IHDR = first.IHDR;
                f.JHDR = first.JHDR;
                f.Palette = first.Palette;
                f.PaletteEntries = first.PaletteEntries;
                f.HasPalette = first.HasPalette;
                f.Transparency = first.Transparency;
                f.HasTransparency = first.HasTransparency;
                f.FromFrameControl = true;
                target = &f;
            }
            // The control's size replaces the header's size for this frame.
            target->FrameControl = fc;
            target->Width = fc.Width;
            target->Height = fc.Height;
        } else if (TypeIs(type, "IDAT")) {
            TFrameInfo& f = needFrame();
            AppendRun(f.ImageData, data, chunkPos, chunk, "IDAT", 0);
        } else if (TypeIs(type, "fdAT")) {
            // Frame data belongs to the frame of the fcTL before it; without one it is nobody's (and
            // appended to the default image it would spoil that).
            TFrameInfo& f = needFrame();
            // The first 4 bytes are the sequence number. A chunk of 4 bytes or fewer carries no
            // image data and is dropped.
            if (f.FromFrameControl && chunk.size() > 4) AppendRun(f.ImageData, data, chunkPos, chunk.subspan(4), "fdAT", 4);
        } else if (TypeIs(type, "JDAT")) {
            TFrameInfo& f = needFrame();
            // JPEG data chunks are concatenated as they come, with no reserve for the run.
            f.JpegData.insert(f.JpegData.end(), chunk.begin(), chunk.end());
        } else if (TypeIs(type, "JDAA")) {
            TFrameInfo& f = needFrame();
            f.JpegAlphaData.insert(f.JpegAlphaData.end(), chunk.begin(), chunk.end());
        } else if (TypeIs(type, "PLTE")) {
            // In MNG, a palette seen before any frame becomes the global palette for later empty
            // PLTE chunks.
            if (FileType == ngMNG && last == nullptr) {
                GlobalPalette.assign(chunk.begin(), chunk.end());
                GlobalPaletteEntries = static_cast<int>(chunk.size() / 3);
            } else {
                TFrameInfo& f = needFrame();
                // The first PLTE seen for a frame wins; later ones are ignored.
                if (!f.HasPalette) {
                    f.HasPalette = true;
                    // An empty PLTE in MNG means "use the global palette". If there is none, the
                    // frame ends up without a palette.
                    if (chunk.empty() && FileType == ngMNG) {
                        f.Palette = GlobalPalette;
                        f.PaletteEntries = GlobalPaletteEntries;
                        f.HasPalette = GlobalPaletteEntries > 0;
                    } else {
                        f.Palette.assign(chunk.begin(), chunk.end());
                        // Entries round down: for example, 770 bytes count as 256 entries, and the
                        // 2 spare bytes stay in Palette.
                        f.PaletteEntries = static_cast<int>(chunk.size() / 3);
                    }
                }
            }
        } else if (TypeIs(type, "tRNS")) {
            // Transparency follows the same global-then-per-frame rules as the palette above.
            if (FileType == ngMNG && last == nullptr) {
                GlobalTransparency.assign(chunk.begin(), chunk.end());
            } else {
                TFrameInfo& f = needFrame();
                if (!f.HasTransparency) {
                    f.HasTransparency = true;
                    if (chunk.empty() && FileType == ngMNG) {
                        f.Transparency = GlobalTransparency;
                        f.HasTransparency = !GlobalTransparency.empty();
                    } else {
                        f.Transparency.assign(chunk.begin(), chunk.end());
                    }
                }
            }
        } else if (TypeIs(type, "bKGD")) {
            TFrameInfo& f = needFrame();
            // Only the first bKGD of a frame is kept.
            if (!f.HasBackground) {
                f.HasBackground = true;
                f.Background.assign(chunk.begin(), chunk.end());
            }
        } else if (TypeIs(type, "acTL")) {
            // The 8-byte minimum applies even in MNG and JNG, where the chunk is otherwise
            // ignored.
            needLength(8);
            // Animation control means nothing to MNG and JNG files (and would end them at the first IEND).
            if (FileType == ngPNG || FileType == ngAPNG) {
                FileType = ngAPNG;
                // A later acTL overwrites the counts of an earlier one.
                AnimFrameCount = ReadBE32(&chunk[0]);
                AnimPlayCount = ReadBE32(&chunk[4]);
            }
        } else if (TypeIs(type, "MEND")) {
            // MEND ends an MNG outright.
            break;
        } else if (TypeIs(type, "IEND")) {
            // An MNG holds many embedded images, each closed by IEND, so only MEND ends it. Every
            // other type stops at the first IEND.
            if (FileType != ngMNG) break;
        }
    }
    // A frame control at the end that no image data followed is no frame.
    if (!Frames.empty() && Frames.back()->FromFrameControl && Frames.back()->ImageData.empty()) Frames.pop_back();
    // Also true when the scan stopped early at a truncated skipped chunk.
    return true;
}

}  // namespace txdv::imaging
