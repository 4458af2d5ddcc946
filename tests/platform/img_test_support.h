#pragma once
// IMG archives (version 1) built by the tests: a .dir of 32-byte entries and an .img of sectors.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace txdv::platform::testing {

struct ImgFileSpec {
    std::string name;
    std::vector<std::uint8_t> data;
};

// Bytes that tell one entry from another: seed, then a counting pattern.
inline std::vector<std::uint8_t> EntryBytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// The data as an entry holds it: padded with zeros to whole sectors.
inline std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> data) {
    data.resize((data.size() + 2047) / 2048 * 2048, 0);
    return data;
}

inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void PutFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes <stem>.dir and <stem>.img into folder with the files one after another; returns the .dir.
inline std::filesystem::path MakeImgArchive(const std::filesystem::path& folder, const std::string& stem,
                                            const std::vector<ImgFileSpec>& files) {
    std::vector<std::uint8_t> dir, img;
    for (const ImgFileSpec& f : files) {
        PutU32(dir, static_cast<std::uint32_t>(img.size() / 2048));
        PutU32(dir, static_cast<std::uint32_t>((f.data.size() + 2047) / 2048));
        std::string name = f.name;
        name.resize(24, '\0');
        dir.insert(dir.end(), name.begin(), name.end());
        const auto padded = Padded(f.data);
        img.insert(img.end(), padded.begin(), padded.end());
    }
    PutFile(folder / (stem + ".dir"), dir);
    PutFile(folder / (stem + ".img"), img);
    return folder / (stem + ".dir");
}

} // namespace txdv::platform::testing
