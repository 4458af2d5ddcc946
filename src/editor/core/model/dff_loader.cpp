/*
 * Reads a RenderWare DFF model, held as bytes in a MemoryStream, into clump, frame, geometry,
 * material and atomic records. With Flip set, it also rewrites every V coordinate in those bytes
 * and writes the file back. LoadFromFile reads the whole file, and LoadFromStream clears the
 * records and starts the recursive WalkDffChunks. The walk creates a clump, geometry, material or
 * atomic record when it meets that chunk's header. The struct, string and bin mesh readers then
 * fill the newest such record through LastGeometry and NewestMaterial, so data always goes to the
 * record opened most recently. Every read goes through a ChunkCursor, which raises DffFormatError
 * instead of reading past the chunk.
 */
#include "editor/core/model/dff_loader.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "common/checked.h"
#include "editor/core/window/file_dialogs.h"
#include "editor/core/window/text_utils.h"
#include "editor/core/dictionary/txd_format.h"
#include "platform/file_io.h"

namespace txdv::editor {
namespace fs = std::filesystem;

namespace {

// Type, size, version low and version high: 4 + 4 + 2 + 2 bytes.
constexpr std::size_t ChunkHeaderSize = 12;

std::string Offset(std::size_t at) { return "offset " + std::to_string(at); }

// Reads the contents of one chunk front to back and refuses to run past its end.
class ChunkCursor {
public:
    // The cursor keeps a reference to the stream's vector and hands out writable spans into it,
    // which the UV flip writes through. The vector must not be resized while a cursor or span is
    // in use.
    ChunkCursor(std::vector<std::uint8_t>& data, const TDffChunkHeader& chunk, const char* what)
        : data_(data), pos_(chunk.DataPosition), end_(chunk.End()), start_(chunk.StartPosition), what_(what) {}

    std::size_t Position() const { return pos_; }
    std::size_t Remaining() const { return end_ - pos_; }

    // Raises unless the chunk holds count more bytes.
    void Require(std::uint64_t count, const char* part) const {
        // The count is 64-bit, so an array size such as 0xFFFFFFFF records of 56 bytes is compared
        // in full instead of wrapping to a small number.
        if (count > Remaining())
            throw DffFormatError(std::string(what_) + " at " + Offset(start_) + " is too short for its " + part + " (" +
                                 std::to_string(count) + " bytes needed, " + std::to_string(Remaining()) + " left)");
    }
    // The next count bytes.
    std::span<std::uint8_t> Take(std::uint64_t count, const char* part) {
        Require(count, part);
        std::span<std::uint8_t> bytes(data_.data() + pos_, static_cast<std::size_t>(count));
        pos_ += static_cast<std::size_t>(count);
        return bytes;
    }
    // count records of size bytes each.
    std::span<std::uint8_t> TakeArray(std::uint32_t count, std::uint32_t size, const char* part) {
        return Take(std::uint64_t{count} * size, part);
    }
    std::uint32_t U32(const char* part) { return GetU32(Take(4, part), 0); }
    std::uint16_t U16(const char* part) { return GetU16(Take(2, part), 0); }
    template <std::size_t N>
    void Into(std::array<std::uint8_t, N>& out, const char* part) {
        const auto bytes = Take(N, part);
        std::copy(bytes.begin(), bytes.end(), out.begin());
    }

private:
    std::vector<std::uint8_t>& data_;
    std::size_t pos_;
    std::size_t end_;
    std::size_t start_;
    const char* what_;
};

// Cuts at the first zero byte, then trims bytes up to 0x20 from both ends: "  wall\0junk" becomes
// "wall".
std::string TrimmedText(std::span<const std::uint8_t> bytes) {
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::string text(bytes.begin(), zero);
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // When every byte is blank, the reverse search reaches rend, whose base is begin, so first is
    // not below last and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

} // namespace

int TexCoordSetsOf(std::uint16_t flags, std::uint16_t flags2) {
    // Example: flags2 0x0003 gives 3 sets; flags2 0 with flags 0x84 gives 2; flags 0x04 alone
    // gives 1.
    const int count = flags2 & 0xFF;
    if (count != 0) return count;
    if ((flags & DffGeometryTextured2) != 0) return 2;
    return (flags & DffGeometryTextured) != 0 ? 1 : 0;
}

std::uint32_t RwLibraryVersion(std::uint32_t stamp) {
    // Old-style stamps are shifted into the same layout: 0x310 becomes 0x31000.
    if ((stamp & 0xFFFF0000u) == 0) return stamp << 8;
    // Example 0x1803FFFF: shifting right by 14 gives 0x600F, masking gives 0x6000, adding 0x30000
    // gives 0x36000, and the build bits 0x1803 & 0x3F = 3 give 0x36003.
    return (((stamp >> 14) & 0x3FF00u) + 0x30000u) | ((stamp >> 16) & 0x3Fu);
}

void TDffLoader::Clear() {
    Clumps.clear();
    // Frame names are counted per frame list, so the counter restarts with the records.
    frameCounter_ = 0;
}

TDffGeometry* TDffLoader::LastGeometry() {
    // Returns nullptr before any clump exists or while the newest clump has no geometry; the
    // readers then skip their chunk.
    if (Clumps.empty() || Clumps.back().Geometries.empty()) return nullptr;
    return &Clumps.back().Geometries.back();
}

TDffMaterial* TDffLoader::NewestMaterial() {
    TDffGeometry* geometry = LastGeometry();
    if (geometry == nullptr || geometry->Materials.empty()) return nullptr;
    return &geometry->Materials.back();
}

void TDffLoader::LoadFromStream(MemoryStream& stream) {
    Clear();
    TDffChunkHeader whole;
    // The pseudo parent starts at 0 with no header, so its End is the stream's size and its
    // children are the file's top-level chunks.
    whole.Size = CheckedCast<std::uint32_t>(stream.Size());
    WalkDffChunks(stream, whole, DffChunkClump, 0);
}

std::size_t TDffLoader::UVPairCount() const {
    std::size_t pairs = 0;
    for (const TDffClump& clump : Clumps)
        for (const TDffGeometry& geometry : clump.Geometries) pairs += geometry.UVs.size();
    return pairs;
}

std::size_t TDffLoader::WalkDffChunks(MemoryStream& stream, const TDffChunkHeader& parent, std::uint32_t parentType,
                                      int depth) {
    // Bounds the recursion, so a crafted chain of nested chunks cannot exhaust the stack.
    if (depth > DffMaxNesting)
        throw DffFormatError("chunks are nested more than " + std::to_string(DffMaxNesting) + " deep at " +
                             Offset(parent.StartPosition));
    auto& data = stream.Data();
    const bool outermost = depth == 0;
    const std::size_t fileEnd = data.size();
    std::size_t pos = parent.DataPosition;
    while (pos < parent.End()) {
        if (parent.End() - pos < ChunkHeaderSize) {
            // Bytes after the last chunk of the file (padding) are no chunk.
            if (outermost) break;
            throw DffFormatError("the chunk at " + Offset(parent.StartPosition) + " ends in a cut-off chunk header at " +
                                 Offset(pos));
        }
        TDffChunkHeader chunk;
        chunk.StartPosition = pos;
        chunk.DataPosition = pos + ChunkHeaderSize;
        chunk.Type = GetU32(data, pos);
        chunk.Size = GetU32(data, pos + 4);
        chunk.VersionLow = GetU16(data, pos + 8);
        chunk.VersionHigh = GetU16(data, pos + 10);
        // A zero type ends this parent's walk. The return value still moves the caller past the
        // parent's end.
        if (chunk.Type == 0) break;
        // Step 331 guarantees DataPosition ≤ parent.End() ≤ fileEnd, so this subtraction cannot
        // wrap. Measuring against the file end rather than the parent's end lets a child overrun
        // its parent.
        const bool fits = chunk.Size <= fileEnd - chunk.DataPosition;
        // Whatever follows the model's clump but a whole further clump (archive padding, often
        // not zero) is no part of the model.
        if (outermost && !Clumps.empty() && (chunk.Type != DffChunkClump || !fits)) break;
        if (!fits)
            throw DffFormatError("the chunk of type " + std::to_string(chunk.Type) + " at " + Offset(pos) + " claims " +
                                 std::to_string(chunk.Size) + " bytes, but only " +
                                 std::to_string(fileEnd - chunk.DataPosition) + " are left in the file");

        // Records exist only inside a clump: a geometry, material or atomic met before any clump
        // is walked but not recorded.
        if (!Clumps.empty()) {
            TDffClump& clump = Clumps.back();
            if (chunk.Type == DffChunkMaterial) {
                // A material is recorded on the newest geometry; with no geometry yet, it is
                // dropped.
                if (TDffGeometry* geometry = LastGeometry()) {
                    if (geometry->Materials.size() >= 0xFFFF)
                        throw DffFormatError("a geometry has more than 65535 materials at " + Offset(pos));
                    geometry->Materials.emplace_back();
                }
            } else if (chunk.Type == DffChunkGeometry) {
                clump.Geometries.emplace_back();
            } else if (chunk.Type == DffChunkAtomic) {
                if (clump.Atomics.size() >= 0xFFFF)
                    throw DffFormatError("a clump has more than 65535 atomics at " + Offset(pos));
                clump.Atomics.emplace_back();
            }
        }
        // The clump record is made before its children are walked, so its struct and all its
        // descendants write to it.
        if (chunk.Type == DffChunkClump) Clumps.emplace_back();

        // Where the walk goes on: after the chunk, or after the last of its children that ran past
        // its end. Never back, so no byte is read (or flipped) twice.
        std::size_t next = chunk.End();
        switch (chunk.Type) {
        case DffChunkStruct: ReadDffStruct(stream, chunk, parentType); break;
        case DffChunkString:
        case DffChunkFrameNodeName: ReadDffString(stream, chunk, parentType); break;
        // An extension passes on the type of the chunk that encloses it. So a bin mesh inside a
        // geometry's extension goes to that geometry, and node names inside a frame list's
        // extension count as frame names.
        case DffChunkExtension: next = std::max(next, WalkDffChunks(stream, chunk, parentType, depth + 1)); break;
        case DffChunkTexture:
        case DffChunkMaterial:
        case DffChunkMaterialList:
        case DffChunkFrameList:
        case DffChunkGeometry:
        case DffChunkClump:
        case DffChunkAtomic:
        case DffChunkGeometryList: next = std::max(next, WalkDffChunks(stream, chunk, chunk.Type, depth + 1)); break;
        case DffChunkBinMesh: ReadDffBinMesh(stream, chunk); break;
        default: break;
        }
        // next is at least chunk.End(), so pos only moves forward and the loop always ends.
        pos = next;
    }
    // A chunk that runs past its parent's end (some tools write a parent's size too small) ends
    // the parent; what follows is read from the end of that chunk, as readers that go by the
    // order of the chunks do.
    return std::max(pos, parent.End());
}

void TDffLoader::ReadDffStruct(MemoryStream& stream, const TDffChunkHeader& chunk, std::uint32_t parentType) {
    // Structs met before any clump have no record to fill.
    if (Clumps.empty()) return;
    TDffClump& clump = Clumps.back();
    auto& data = stream.Data();
    switch (parentType) {
    case DffChunkClump: {
        ChunkCursor in(data, chunk, "the clump struct");
        clump.AtomicCount = in.U32("atomic count");
        break;
    }
    case DffChunkFrameList: {
        ChunkCursor in(data, chunk, "the frame list struct");
        const std::uint32_t count = in.U32("frame count");
        // Each frame is 56 bytes: 36 of rotation, 12 of position, a 4-byte parent index and two
        // 2-byte flag words. The whole array is checked against the chunk before Frames is sized
        // by the count.
        const auto bytes = in.TakeArray(count, 56, "frames");
        clump.FrameCount = count;
        clump.Frames.assign(count, TDffFrame{});
        // Names that follow this frame list are numbered from its first frame.
        frameCounter_ = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            TDffFrame& f = clump.Frames[i];
            const std::uint8_t* p = bytes.data() + std::size_t{i} * 56;
            std::copy_n(p, 36, f.Rotation.begin());
            std::copy_n(p + 36, 12, f.Position.begin());
            f.ParentIndex = GetU32(bytes, std::size_t{i} * 56 + 48);
            f.Flags1 = GetU16(bytes, std::size_t{i} * 56 + 52);
            f.Flags2 = GetU16(bytes, std::size_t{i} * 56 + 54);
        }
        break;
    }
    case DffChunkGeometryList: {
        ChunkCursor in(data, chunk, "the geometry list struct");
        clump.GeometryCount = in.U32("geometry count");
        break;
    }
    case DffChunkGeometry:
        if (TDffGeometry* geometry = LastGeometry()) ReadDffGeometry(stream, chunk, *geometry);
        break;
    case DffChunkMaterialList:
        if (TDffGeometry* geometry = LastGeometry()) {
            ChunkCursor in(data, chunk, "the material list struct");
            geometry->MaterialListWords[0] = in.U32("material count");
            geometry->MaterialListWords[1] = in.U32("first material index");
        }
        break;
    case DffChunkMaterial:
        if (TDffMaterial* material = NewestMaterial()) {
            // Resetting NameSet makes the next string under a texture this material's texture
            // name.
            material->NameSet = false;
            material->StructPosition = chunk.DataPosition;
            material->Struct.fill(0);
            ChunkCursor in(data, chunk, "the material struct");
            // At most 29 bytes are copied; a shorter struct leaves the rest of Struct zero.
            const auto bytes = in.Take(std::min<std::size_t>(material->Struct.size(), chunk.Size), "contents");
            std::copy(bytes.begin(), bytes.end(), material->Struct.begin());
        }
        break;
    case DffChunkAtomic:
        // The atomic struct fills the atomic record that WalkDffChunks created for this chunk.
        if (!clump.Atomics.empty()) {
            ChunkCursor in(data, chunk, "the atomic struct");
            TDffAtomic& atomic = clump.Atomics.back();
            atomic.FrameIndex = in.U32("frame index");
            atomic.GeometryIndex = in.U32("geometry index");
            atomic.Flags = in.U32("flags");
            atomic.Unused = in.U32("last word");
        }
        break;
    default: break;
    }
}

// The fields are read in the order they lie in the struct, because each optional part moves
// everything after it.
void TDffLoader::ReadDffGeometry(MemoryStream& stream, const TDffChunkHeader& chunk, TDffGeometry& g) {
    ChunkCursor in(stream.Data(), chunk, "the geometry struct");
    g.Flags = in.U16("flags");
    g.Flags2 = in.U16("flags");
    g.TriangleCount = in.U32("triangle count");
    g.VertexCount = in.U32("vertex count");
    g.MorphTargetCount = in.U32("morph target count");
    g.Lighting.fill(0);
    // Only libraries before 3.4 store the lighting here; reading it from a VC or SAN ANDREAS
    // model would take the first 12 bytes of its UV pairs for it.
    if (RwLibraryVersion(chunk.Version()) <= RwLastVersionWithGeometryLighting) in.Into(g.Lighting, "lighting");
    const std::uint32_t vertices = g.VertexCount;
    if ((g.Flags & DffGeometryPrelit) != 0) {
        // Prelit colours are 4 bytes per vertex.
        const auto bytes = in.TakeArray(vertices, 4, "prelit colours");
        g.PrelitColours.assign(bytes.begin(), bytes.end());
    }
    g.TexCoordSets = TexCoordSetsOf(g.Flags, g.Flags2);
    if (g.TexCoordSets > 0) {
        // At most 0xFFFFFFFF × 255 pairs, so pairs * 8 still fits in 64 bits.
        const std::uint64_t pairs = std::uint64_t{vertices} * g.TexCoordSets;
        const auto bytes = in.Take(pairs * 8, "texture coordinates");
        // UVs is sized only after Take has shown that the chunk holds every pair.
        g.UVs.resize(static_cast<std::size_t>(pairs));
        for (std::size_t i = 0; i < g.UVs.size(); ++i) {
            std::uint8_t* pair = bytes.data() + i * 8;
            TDffUV& uv = g.UVs[i];
            // memcpy takes the four bytes as a float as they stand, with no alignment needed.
            std::memcpy(&uv.U, pair, 4);
            std::memcpy(&uv.V, pair + 4, 4);
            if (Flip) {
                uv.V = 1.0f - uv.V;
                // The flipped V goes back into the stream's bytes, and only those bytes change:
                // 0.25 becomes 0.75. LoadFromFile later writes these bytes to the file.
                std::memcpy(pair + 4, &uv.V, 4);
            }
        }
    }
    // Triangles are 8 bytes each.
    const auto triangles = in.TakeArray(g.TriangleCount, 8, "triangles");
    g.Triangles.assign(triangles.begin(), triangles.end());
    in.Into(g.MorphTargetHeader, "morph target");
    const auto positions = in.TakeArray(vertices, 12, "vertices");
    g.Vertices.assign(positions.begin(), positions.end());
    if ((g.Flags & DffGeometryNormals) != 0) {
        const auto normals = in.TakeArray(vertices, 12, "normals");
        g.Normals.assign(normals.begin(), normals.end());
    }
}

void TDffLoader::ReadDffString(MemoryStream& stream, const TDffChunkHeader& chunk, std::uint32_t parentType) {
    ChunkCursor in(stream.Data(), chunk, "the name");
    // The whole chunk is the text, trimmed.
    const std::string text = TrimmedText(in.Take(chunk.Size, "text"));
    if (parentType == DffChunkTexture) {
        if (TDffMaterial* material = NewestMaterial()) {
            if (!material->NameSet) {
                material->TextureName = text;
                material->NameSet = true;
            } else {
                // Every string under the same texture after the first replaces MaskName.
                material->MaskName = text;
            }
        }
    } else if (parentType == DffChunkFrameList && !Clumps.empty()) {
        auto& frames = Clumps.back().Frames;
        // Names beyond the frame count are counted but dropped.
        if (frameCounter_ < frames.size()) frames[frameCounter_].Name = text;
        ++frameCounter_;
    }
}

void TDffLoader::ReadDffBinMesh(MemoryStream& stream, const TDffChunkHeader& chunk) {
    TDffGeometry* geometry = LastGeometry();
    if (geometry == nullptr) return;
    ChunkCursor in(stream.Data(), chunk, "the bin mesh");
    // The flags and the total index count are read only to move past them.
    in.U32("flags");
    const std::uint32_t splits = in.U32("split count");
    in.U32("index count");
    // Each split takes at least 8 bytes: a count that cannot fit is refused before anything is sized.
    in.Require(std::uint64_t{splits} * 8, "splits");
    // Splits is replaced as a whole, so a second bin mesh for the same geometry does not append to
    // the first.
    geometry->Splits.assign(splits, TDffBinMeshSplit{});
    for (TDffBinMeshSplit& split : geometry->Splits) {
        split.IndexCount = in.U32("split");
        split.MaterialIndex = in.U32("split");
        // Each split's indices are checked against what remains of the chunk before the split is
        // sized.
        const auto indices = in.TakeArray(split.IndexCount, 4, "indices");
        split.Indices.resize(split.IndexCount);
        for (std::uint32_t i = 0; i < split.IndexCount; ++i) split.Indices[i] = GetU32(indices, std::size_t{i} * 4);
    }
}

void TDffLoader::LoadFromFile(const fs::path& name) {
    // Every error message is prefixed with the file's name.
    const auto problem = [&](const std::string& what) {
        return DffFormatError("Cannot read the model \"" + name.string() + "\": " + what);
    };
    MemoryStream stream;
    try {
        stream = MemoryStream(platform::ReadWholeFile(name));
    } catch (const platform::FileReadError& e) {
        throw problem(e.what());
    }
    // Chunk sizes and the pseudo parent's size are 32-bit, so a larger file cannot be walked.
    if (stream.Size() > UINT32_MAX) throw problem("the file is larger than a model can be");
    // The flipped model replaces the file by a rename, which would change a read-only file too.
    if (Flip) {
        if (const std::string why = platform::WhyNotWritable(name); !why.empty())
            throw DffFormatError("Cannot flip the model \"" + name.string() + "\": it cannot be opened for writing (" +
                                 why + "); it was left as it was");
    }
    try {
        LoadFromStream(stream);
    } catch (const DffFormatError& e) {
        throw problem(e.what());
    }
    // Reaching this point means the model parsed completely; a parse error has already thrown,
    // leaving the file untouched.
    if (!Flip || UVPairCount() == 0) return;
    try {
        // The stream's bytes now hold every flipped V, and only those bytes differ from the file
        // as read.
        platform::ReplaceFileContents(name, stream.Data());
    } catch (const platform::FileWriteError& e) {
        throw DffFormatError(e.what());
    }
}

bool FlipDffUVs(const fs::path& name, UiPort& ui) {
    std::error_code ec;
    // The error_code overload turns an inaccessible path into false instead of an exception.
    if (!fs::exists(name, ec)) return false;
    TDffLoader loader;
    loader.Flip = true;
    try {
        loader.LoadFromFile(name);
    } catch (const DffFormatError& e) {
        ui.ShowMessage(e.what());
        return false;
    }
    // With no pairs, LoadFromFile wrote nothing, so the file is unchanged.
    if (loader.UVPairCount() == 0) {
        ui.ShowMessage("The model \"" + name.string() + "\" holds no texture coordinates: nothing was flipped.");
        return false;
    }
    ui.ShowMessage("Dff model UV flipped!\rModel reader: TXD Vostrane");
    return true;
}

void UVFlip1Click(const EditorState& state, UiPort& ui) {
    // A cancelled dialog does nothing.
    if (const auto chosen = AskOpenFile(state, ui, FileDialog::UVFlip, DffFilter)) FlipDffUVs(*chosen, ui);
}

void CollectTextureNames(const TDffLoader& loader, std::vector<std::string>& names, bool masks) {
    if (loader.Clumps.empty()) return;
    // A model may have a quarter of a million materials: the names seen are looked up, not searched.
    std::size_t materials = names.size();
    for (const TDffGeometry& geometry : loader.Clumps.front().Geometries) materials += geometry.Materials.size();
    // The set is seeded with the names already present, so a second call (for example, for masks
    // into the same vector) adds no duplicates.
    std::unordered_set<std::string> seen(names.begin(), names.end());
    seen.reserve(materials);
    for (const TDffGeometry& geometry : loader.Clumps.front().Geometries)
        for (const TDffMaterial& material : geometry.Materials) {
            // Names are lowered before the duplicate check, so "Wall" and "wall" count once.
            std::string name = LowerCase(masks ? material.MaskName : material.TextureName);
            if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
        }
}

std::vector<std::string> ReadDffTextureNames(const fs::path& model) {
    // Flip is false by default, so reading names never writes the file.
    TDffLoader loader;
    loader.LoadFromFile(model);
    std::vector<std::string> names;
    CollectTextureNames(loader, names);
    return names;
}

} // namespace txdv::editor
