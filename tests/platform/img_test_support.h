#pragma once
// IMG archives built by the tests: version 1, a .dir of 32-byte entries and an .img of sectors;
// version 2 (SAN ANDREAS), one .img of "VER2", the entry count, the entries and the sectors.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/img_archive.h"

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

// Sectors a version-2 directory of count entries takes.
inline std::uint32_t Ver2DirectorySectors(std::size_t count) {
    return static_cast<std::uint32_t>((8 + 32 * count + 2047) / 2048);
}

// Writes <stem>.img as a version-2 archive, the files one after another from the sector after
// the directory; returns the .img.
inline std::filesystem::path MakeVer2Archive(const std::filesystem::path& folder, const std::string& stem,
                                             const std::vector<ImgFileSpec>& files) {
    const std::uint32_t first = Ver2DirectorySectors(files.size());
    std::vector<std::uint8_t> img = {'V', 'E', 'R', '2'}, data;
    PutU32(img, static_cast<std::uint32_t>(files.size()));
    for (const ImgFileSpec& f : files) {
        PutU32(img, first + static_cast<std::uint32_t>(data.size() / 2048));
        const auto sectors = static_cast<std::uint32_t>((f.data.size() + 2047) / 2048);
        img.push_back(static_cast<std::uint8_t>(sectors));
        img.push_back(static_cast<std::uint8_t>(sectors >> 8));
        img.push_back(0);
        img.push_back(0);
        std::string name = f.name;
        name.resize(24, '\0');
        img.insert(img.end(), name.begin(), name.end());
        const auto padded = Padded(f.data);
        data.insert(data.end(), padded.begin(), padded.end());
    }
    img.resize(std::size_t{first} * 2048, 0);
    img.insert(img.end(), data.begin(), data.end());
    PutFile(folder / (stem + ".img"), img);
    return folder / (stem + ".img");
}

// An archive of either format; returns the file to open (the .dir, or the version-2 .img).
inline std::filesystem::path MakeArchive(ImgFormat format, const std::filesystem::path& folder, const std::string& stem,
                                         const std::vector<ImgFileSpec>& files) {
    return format == ImgFormat::Version2 ? MakeVer2Archive(folder, stem, files) : MakeImgArchive(folder, stem, files);
}

// Where entry index starts in the file that holds the directory.
inline std::size_t DirectoryEntryAt(ImgFormat format, std::size_t index) {
    return (format == ImgFormat::Version2 ? 8 : 0) + 32 * index;
}

} // namespace txdv::platform::testing
