#pragma once
// RenderWare DFF models (clump chunk streams): the reader TDffLoader, which can also flip the V
// texture coordinate of every vertex as it reads, the UV flip command and the list of texture
// names a model uses.
//
// The reader trusts no size from the file: every chunk must lie inside the file, every count
// must fit the chunk that holds it before anything is sized by it, and nesting deeper than
// DffMaxNesting is refused. A model that breaks any of this raises DffFormatError. Sizes that
// other readers let pass are read as they read them: a chunk that runs past its parent's end ends
// the parent (the walk goes on after that chunk), and whatever follows the clump in the file is
// ignored.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/core/dictionary/memory_stream.h"
#include "editor/core/window/editor_state.h"
#include "editor/core/window/ui_port.h"

namespace txdv::editor {

class DffFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t DffChunkStruct = 1;
inline constexpr std::uint32_t DffChunkString = 2;
inline constexpr std::uint32_t DffChunkExtension = 3;
inline constexpr std::uint32_t DffChunkTexture = 6;
inline constexpr std::uint32_t DffChunkMaterial = 7;
inline constexpr std::uint32_t DffChunkMaterialList = 8;
inline constexpr std::uint32_t DffChunkFrameList = 14;
inline constexpr std::uint32_t DffChunkGeometry = 15;
inline constexpr std::uint32_t DffChunkClump = 16;
inline constexpr std::uint32_t DffChunkAtomic = 20;
inline constexpr std::uint32_t DffChunkGeometryList = 26;
inline constexpr std::uint32_t DffChunkBinMesh = 0x50E;
inline constexpr std::uint32_t DffChunkFrameNodeName = 0x253F2FE;

// Chunks nested deeper than this are refused (real models nest about ten deep).
inline constexpr int DffMaxNesting = 64;

// Geometry flags.
inline constexpr std::uint16_t DffGeometryTextured = 0x04;
inline constexpr std::uint16_t DffGeometryPrelit = 0x08;
inline constexpr std::uint16_t DffGeometryNormals = 0x10;
// Two or more sets of texture coordinates.
inline constexpr std::uint16_t DffGeometryTextured2 = 0x80;

// The number of texture coordinate sets a geometry stores: the count in the low byte of the
// flags' upper half when it is not 0, else 2 for flag 0x80, 1 for flag 0x04, 0 without either.
int TexCoordSetsOf(std::uint16_t flags, std::uint16_t flags2);

// The library version (0x3xyzz, e.g. 0x34003 for 3.4.0.3) of a chunk's version stamp: stamps
// with a zero high half are old-style (0x310 is 3.1.0); the others pack the version above the
// build number (0x1003FFFF is 3.4.0.3, 0x1803FFFF 3.6.0.3, 0x0800FFFF 3.2.0.0).
std::uint32_t RwLibraryVersion(std::uint32_t stamp);
// Geometry structs of libraries before 3.4 carry 12 bytes of surface lighting after the header.
inline constexpr std::uint32_t RwLastVersionWithGeometryLighting = 0x33FFF;

struct TDffChunkHeader {
    std::size_t StartPosition = 0; // of the 12-byte header
    std::size_t DataPosition = 0;  // after the header
    std::uint32_t Type = 0;
    std::uint32_t Size = 0;
    std::uint16_t VersionLow = 0;
    std::uint16_t VersionHigh = 0;

    std::uint32_t Version() const { return static_cast<std::uint32_t>(VersionHigh) << 16 | VersionLow; }
    std::size_t End() const { return DataPosition + Size; }
};

struct TDffFrame {
    std::array<std::uint8_t, 36> Rotation{};
    std::array<std::uint8_t, 12> Position{};
    std::uint32_t ParentIndex = 0;
    std::uint16_t Flags1 = 0;
    std::uint16_t Flags2 = 0;
    std::string Name;
};

struct TDffAtomic {
    std::uint32_t FrameIndex = 0;
    std::uint32_t GeometryIndex = 0;
    std::uint32_t Flags = 0;
    std::uint32_t Unused = 0;
};

struct TDffMaterial {
    // The material struct as read (28 bytes in the files of these games, plus one byte more when
    // the chunk has it; zero beyond the chunk).
    std::array<std::uint8_t, 29> Struct{};
    std::size_t StructPosition = 0;
    std::string TextureName;
    std::string MaskName;
    // The texture name was set: the next name under the texture is the mask name.
    bool NameSet = false;
};

struct TDffBinMeshSplit {
    std::uint32_t IndexCount = 0;
    std::uint32_t MaterialIndex = 0;
    std::vector<std::uint32_t> Indices;
};

struct TDffUV {
    float U = 0;
    float V = 0;
};

struct TDffGeometry {
    std::uint16_t Flags = 0;
    std::uint16_t Flags2 = 0;
    std::uint32_t TriangleCount = 0;
    std::uint32_t VertexCount = 0;
    std::uint32_t MorphTargetCount = 0;
    std::array<std::uint8_t, 12> Lighting{}; // zero when the struct has none
    std::vector<std::uint8_t> PrelitColours; // 4 bytes per vertex
    int TexCoordSets = 0;                    // sets of UV pairs stored (TexCoordSetsOf)
    std::vector<TDffUV> UVs;                 // every set in turn, as in the file after any flip
    std::vector<std::uint8_t> Triangles;     // 8 bytes each
    std::array<std::uint8_t, 24> MorphTargetHeader{};
    std::vector<std::uint8_t> Vertices; // 12 bytes each
    std::vector<std::uint8_t> Normals;  // 12 bytes each
    std::array<std::uint32_t, 2> MaterialListWords{};
    std::vector<TDffMaterial> Materials;
    std::vector<TDffBinMeshSplit> Splits;
};

struct TDffClump {
    std::uint32_t AtomicCount = 0;   // from the clump struct, as read
    std::uint32_t FrameCount = 0;    // from the frame list struct, as read
    std::vector<TDffFrame> Frames;
    std::uint32_t GeometryCount = 0; // from the geometry list struct, as read
    // One record per geometry chunk met, and per atomic chunk: the readers of names go by these,
    // not by the counts as read.
    std::vector<TDffGeometry> Geometries;
    std::vector<TDffAtomic> Atomics;
};

class TDffLoader {
public:
    std::vector<TDffClump> Clumps;
    // While set, every UV pair read becomes (u, 1 - v) in the stream as well.
    bool Flip = false;

    // Reads the model file. With Flip set, the flipped model replaces the file as a whole once
    // the model was read completely and holds at least one UV pair; a model that cannot be opened
    // for writing (read-only included) is refused before anything is read, and a model that
    // cannot be read or written is left as it was. Raises DffFormatError whose message names the
    // file.
    void LoadFromFile(const std::filesystem::path& name);
    // Clear, then the stream from its start as the children of a clump spanning all of it. With
    // Flip set, the UV pairs of every set are flipped in the stream's bytes. Raises
    // DffFormatError (the records then hold what was read so far).
    void LoadFromStream(MemoryStream& stream);
    void Clear();
    // The UV pairs read (and, with Flip, flipped), of every set of every geometry.
    std::size_t UVPairCount() const;

private:
    // Walks the parent's children; returns where the walk ended: the parent's end, or the end of
    // a child that ran past it.
    std::size_t WalkDffChunks(MemoryStream& stream, const TDffChunkHeader& parent, std::uint32_t parentType,
                              int depth);
    void ReadDffStruct(MemoryStream& stream, const TDffChunkHeader& chunk, std::uint32_t parentType);
    void ReadDffGeometry(MemoryStream& stream, const TDffChunkHeader& chunk, TDffGeometry& geometry);
    void ReadDffString(MemoryStream& stream, const TDffChunkHeader& chunk, std::uint32_t parentType);
    void ReadDffBinMesh(MemoryStream& stream, const TDffChunkHeader& chunk);
    TDffGeometry* LastGeometry();
    TDffMaterial* NewestMaterial();

    std::uint32_t frameCounter_ = 0;
};

// The UV flip command: nothing when the file does not exist (false). Otherwise the model is read
// with the flip flag and written back, and "Dff model UV flipped!" with a credit line is shown;
// a model that cannot be read, opened for writing or written, or that holds no UV pair, shows
// why and stays as it was (false).
bool FlipDffUVs(const std::filesystem::path& name, UiPort& ui);
// "Archivo UV Flip Dff": an open dialog ("Archivos de Modelo Dff|*.dff") that starts where the
// user works (file_dialogs.h), then FlipDffUVs.
void UVFlip1Click(const EditorState& state, UiPort& ui);

// Filter of the model open dialogs.
inline constexpr const char* DffFilter = "Archivos de Modelo Dff|*.dff";

// Appends to names, for every geometry record of the first clump in file order and every
// material of it, the texture name in lower case when it is not empty and not yet in names (mask
// names are not taken).
void CollectTextureNames(const TDffLoader& loader, std::vector<std::string>& names, bool masks = false);
// The texture names of a model file (read without flipping), in lower case, each once, in the
// order met. A model without a clump or whose first clump has no geometry has none. Raises
// DffFormatError naming the file.
std::vector<std::string> ReadDffTextureNames(const std::filesystem::path& model);

} // namespace txdv::editor
