#pragma once
// DFF models built by the tests: a small RenderWare chunk writer for one clump with its frames,
// geometries (prelit colours, UV pairs, triangles, vertices, normals, materials with textures
// and masks, bin mesh) and atomics, laid out as each game's library writes them.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "editor/core/model/dff_loader.h"

namespace txdv::editor::testing {

// Version stamps of models of the three games: GTA3 (3.1.0.1), VC (3.3.0.2 and 3.4.0.3) and
// SAN ANDREAS (3.6.0.3).
inline constexpr std::uint32_t DffGTA3 = 0x0401FFFF;
inline constexpr std::uint32_t DffVC33 = 0x0C02FFFF;
inline constexpr std::uint32_t DffVC = 0x1003FFFF;
inline constexpr std::uint32_t DffSA = 0x1803FFFF;

struct DffMaterialPlan {
    std::string texture; // no texture chunk when empty
    std::string mask;
};

// How a geometry's flags say that it has texture coordinates: flag 0x04 (with the count of sets
// in the flags too), flag 0x80 alone, or the count alone.
enum class DffUVFlags { Textured, Textured2, CountOnly };

struct DffGeometryPlan {
    std::vector<DffMaterialPlan> materials;
    std::vector<std::pair<float, float>> uvs = {{0.25f, 0.125f}, {0.5f, 0.75f}, {1.0f, 0.0f}};
    bool prelit = true;
    bool normals = true;
    // Sets of UV pairs: each the pairs above, with 0.5 added to the V of every further set.
    int uvSets = 1;
    DffUVFlags uvFlags = DffUVFlags::Textured;
};

struct DffModelPlan {
    std::uint32_t version = DffSA;
    bool clump = true;
    std::vector<std::string> frames = {"root", "body"};
    std::vector<DffGeometryPlan> geometries;
};

struct DffFile {
    std::vector<std::uint8_t> bytes;
    // Offsets of every V of every UV pair, in file order.
    std::vector<std::size_t> vOffsets;
};

class DffWriter {
public:
    explicit DffWriter(std::uint32_t version) : version_(version) {}

    static void U32(std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    static void F32(std::vector<std::uint8_t>& b, float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(b, v);
    }
    std::vector<std::uint8_t> Chunk(std::uint32_t type, const std::vector<std::uint8_t>& contents) const {
        std::vector<std::uint8_t> b;
        U32(b, type);
        U32(b, static_cast<std::uint32_t>(contents.size()));
        U32(b, version_);
        b.insert(b.end(), contents.begin(), contents.end());
        return b;
    }
    std::vector<std::uint8_t> Chunks(std::uint32_t type, const std::vector<std::vector<std::uint8_t>>& children) const {
        std::vector<std::uint8_t> all;
        for (const auto& c : children) all.insert(all.end(), c.begin(), c.end());
        return Chunk(type, all);
    }
    std::vector<std::uint8_t> String(const std::string& text, std::uint32_t type = DffChunkString) const {
        std::vector<std::uint8_t> b(text.begin(), text.end());
        b.resize((text.size() + 4) / 4 * 4, 0);
        return Chunk(type, b);
    }

    DffFile Model(const DffModelPlan& plan) {
        std::vector<std::vector<std::uint8_t>> clump;
        std::vector<std::uint8_t> clumpStruct;
        U32(clumpStruct, static_cast<std::uint32_t>(plan.geometries.size()));
        if (RwLibraryVersion(version_) >= 0x33000) {
            U32(clumpStruct, 0);
            U32(clumpStruct, 0);
        }
        clump.push_back(Chunk(DffChunkStruct, clumpStruct));
        clump.push_back(FrameList(plan.frames));
        // Geometries are placed after the clump header, the frame list and the geometry list's
        // own headers; their UV offsets are known once the whole is laid out, so they are
        // recorded relative to each geometry and fixed up below.
        std::vector<std::vector<std::uint8_t>> geometries;
        std::vector<std::vector<std::size_t>> localOffsets;
        for (const DffGeometryPlan& g : plan.geometries) {
            std::vector<std::size_t> offsets;
            geometries.push_back(Geometry(g, offsets));
            localOffsets.push_back(std::move(offsets));
        }
        std::vector<std::uint8_t> listStruct;
        U32(listStruct, static_cast<std::uint32_t>(plan.geometries.size()));
        std::vector<std::vector<std::uint8_t>> list = {Chunk(DffChunkStruct, listStruct)};
        list.insert(list.end(), geometries.begin(), geometries.end());
        clump.push_back(Chunks(DffChunkGeometryList, list));
        for (std::size_t i = 0; i < plan.geometries.size(); ++i) {
            std::vector<std::uint8_t> atomic;
            U32(atomic, static_cast<std::uint32_t>(plan.frames.empty() ? 0 : plan.frames.size() - 1));
            U32(atomic, static_cast<std::uint32_t>(i));
            U32(atomic, 5);
            U32(atomic, 0);
            clump.push_back(Chunks(DffChunkAtomic, {Chunk(DffChunkStruct, atomic), Chunk(DffChunkExtension, {})}));
        }
        clump.push_back(Chunk(DffChunkExtension, {}));

        DffFile file;
        file.bytes = plan.clump ? Chunks(DffChunkClump, clump) : Chunks(0x2B, {Chunk(DffChunkStruct, {0, 0, 0, 0})});
        if (!plan.clump) return file;
        // Where the geometry list's children start: clump header, clump struct, frame list,
        // geometry list header and its struct.
        std::size_t at = 12 + clump[0].size() + clump[1].size() + 12 + list[0].size();
        for (std::size_t i = 0; i < geometries.size(); ++i) {
            for (std::size_t off : localOffsets[i]) file.vOffsets.push_back(at + off);
            at += geometries[i].size();
        }
        return file;
    }

private:
    std::vector<std::uint8_t> FrameList(const std::vector<std::string>& names) const {
        std::vector<std::uint8_t> s;
        U32(s, static_cast<std::uint32_t>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            for (int r = 0; r < 9; ++r) F32(s, r % 4 == 0 ? 1.0f : 0.0f);
            for (int p = 0; p < 3; ++p) F32(s, static_cast<float>(i));
            U32(s, i == 0 ? 0xFFFFFFFFu : 0);
            U32(s, 3);
        }
        std::vector<std::vector<std::uint8_t>> children = {Chunk(DffChunkStruct, s)};
        for (const std::string& name : names)
            children.push_back(Chunks(DffChunkExtension, {String(name, DffChunkFrameNodeName)}));
        return Chunks(DffChunkFrameList, children);
    }

    std::vector<std::uint8_t> Material(const DffMaterialPlan& m) const {
        std::vector<std::uint8_t> s;
        U32(s, 0);
        U32(s, 0xFF808080u);
        U32(s, 0);
        U32(s, m.texture.empty() ? 0 : 1);
        for (int i = 0; i < 3; ++i) F32(s, 1.0f);
        std::vector<std::vector<std::uint8_t>> children = {Chunk(DffChunkStruct, s)};
        if (!m.texture.empty()) {
            std::vector<std::uint8_t> filter;
            U32(filter, 0x1106);
            children.push_back(Chunks(DffChunkTexture, {Chunk(DffChunkStruct, filter), String(m.texture), String(m.mask),
                                                        Chunk(DffChunkExtension, {})}));
        }
        children.push_back(Chunk(DffChunkExtension, {}));
        return Chunks(DffChunkMaterial, children);
    }

    // The geometry chunk; vOffsets gets the offsets of its V values from the chunk's start.
    std::vector<std::uint8_t> Geometry(const DffGeometryPlan& g, std::vector<std::size_t>& vOffsets) const {
        const auto vertices = static_cast<std::uint32_t>(g.uvs.size());
        const std::uint32_t triangles = vertices / 3 + 1;
        std::vector<std::uint8_t> s;
        const int uvFlag = g.uvFlags == DffUVFlags::Textured ? 0x04 : g.uvFlags == DffUVFlags::Textured2 ? 0x80 : 0;
        const std::uint16_t flags =
            static_cast<std::uint16_t>(0x02 | uvFlag | (g.prelit ? 0x08 : 0) | (g.normals ? 0x10 : 0));
        s.push_back(static_cast<std::uint8_t>(flags));
        s.push_back(static_cast<std::uint8_t>(flags >> 8));
        s.push_back(static_cast<std::uint8_t>(g.uvFlags == DffUVFlags::Textured2 ? 0 : g.uvSets)); // sets of UVs
        s.push_back(0);
        U32(s, triangles);
        U32(s, vertices);
        U32(s, 1);
        if (RwLibraryVersion(version_) < 0x34000)
            for (int i = 0; i < 3; ++i) F32(s, 1.0f);
        if (g.prelit)
            for (std::uint32_t i = 0; i < vertices; ++i) U32(s, 0xFF000000u | i);
        // Geometry chunk header (12) and its struct header (12) come before s.
        for (int set = 0; set < g.uvSets; ++set)
            for (const auto& [u, v] : g.uvs) {
                F32(s, u);
                vOffsets.push_back(24 + s.size());
                F32(s, v + 0.5f * static_cast<float>(set));
            }
        for (std::uint32_t t = 0; t < triangles; ++t) {
            U32(s, t);
            U32(s, t << 16);
        }
        for (int i = 0; i < 4; ++i) F32(s, 2.0f);
        U32(s, 1);
        U32(s, g.normals ? 1 : 0);
        for (std::uint32_t i = 0; i < vertices * 3; ++i) F32(s, static_cast<float>(i));
        if (g.normals)
            for (std::uint32_t i = 0; i < vertices * 3; ++i) F32(s, 0.5f);

        std::vector<std::uint8_t> listStruct;
        U32(listStruct, static_cast<std::uint32_t>(g.materials.size()));
        for (std::size_t i = 0; i < g.materials.size(); ++i) U32(listStruct, 0xFFFFFFFFu);
        std::vector<std::vector<std::uint8_t>> materials = {Chunk(DffChunkStruct, listStruct)};
        for (const DffMaterialPlan& m : g.materials) materials.push_back(Material(m));

        std::vector<std::uint8_t> mesh;
        U32(mesh, 0);
        U32(mesh, static_cast<std::uint32_t>(g.materials.size()));
        U32(mesh, static_cast<std::uint32_t>(g.materials.size() * 3));
        for (std::size_t i = 0; i < g.materials.size(); ++i) {
            U32(mesh, 3);
            U32(mesh, static_cast<std::uint32_t>(i));
            for (std::uint32_t k = 0; k < 3; ++k) U32(mesh, k);
        }
        return Chunks(DffChunkGeometry, {Chunk(DffChunkStruct, s), Chunks(DffChunkMaterialList, materials),
                                         Chunks(DffChunkExtension, {Chunk(DffChunkBinMesh, mesh)})});
    }

    std::uint32_t version_;
};

inline DffFile MakeDff(const DffModelPlan& plan) { return DffWriter(plan.version).Model(plan); }

// A model of one geometry whose materials use these textures (and masks).
inline DffModelPlan ModelWith(std::uint32_t version, std::vector<DffMaterialPlan> materials) {
    DffModelPlan plan;
    plan.version = version;
    plan.geometries.push_back({std::move(materials)});
    return plan;
}

} // namespace txdv::editor::testing
