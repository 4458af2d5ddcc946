/*
 * Keeps a registry of file-format objects and drives each one through fixed load and save
 * sequences. Loading opens the file through the current I/O set, checks the content with
 * RecognizesData, then runs BeginLoad, ReadImages and FinishLoad, and closes the file. Saving
 * checks the range with PrepareSaveRange, then calls WriteImages on a stream in place or on a
 * temporary file that is renamed over the target. Any exception escaping either sequence is
 * replaced by one imaging error naming the file. The registry lives in Formats; lookups by name or
 * extension scan it newest first, while content detection asks formats in registration order.
 */
#include "imaging/file_format.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "imaging/imaging.h"
#include "imaging/imaging_convert.h"
#include "imaging/imaging_options.h"
#include "imaging/imaging_utility.h"

namespace txdv::imaging {

namespace fs = std::filesystem;

namespace {

// Owns every registered format object; ClearFileFormats destroys them.
std::vector<std::unique_ptr<TImageFileFormat>> Formats;
// Set by RegisterFileFormatsOnce and reset only by ClearFileFormats.
bool BuiltInsRegistered = false;

bool SameTextAscii(const std::string& A, const std::string& B) {
    // Sizes are compared first so std::equal never reads past B. The unsigned char cast keeps
    // toupper defined for bytes above 127.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

std::string Trim(const std::string& S) {
    const auto notSpace = [](char c) { return !std::isspace(static_cast<unsigned char>(c)); };
    const auto first = std::find_if(S.begin(), S.end(), notSpace);
    // base() of the reverse match is one past the last non-space. For an all-space string, first
    // is end() and last is begin(), so the empty branch is taken; "  a " gives "a".
    const auto last = std::find_if(S.rbegin(), S.rend(), notSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

// A format code set from the load/save conversion options; 0 or an unregistered option means none.
TImageFormat ConversionOption(int32_t OptionId) {
    const int32_t value = ReadOption(OptionId);
    return value == InvalidOption ? ifUnknown : value;
}

// A file open through an I/O set, closed in every case. Close() reports a failed close (a lost
// flush); the destructor, which runs while another error is already on its way, stays quiet.
class TOpenFile {
public:
    TOpenFile(const TIOFunctions& Io, TImagingHandle Handle) : Io_(Io), Handle_(Handle) {}
    ~TOpenFile() {
        if (Handle_ == nullptr) return;
        try {
            // The handle is cleared before CloseFile runs, so a close that raises is never
            // attempted a second time.
            Io_.CloseFile(std::exchange(Handle_, nullptr));
        } catch (...) {  // NOLINT(bugprone-empty-catch): the first error is the one to report
        }
    }
    TOpenFile(const TOpenFile&) = delete;
    TOpenFile& operator=(const TOpenFile&) = delete;
    TImagingHandle Handle() const { return Handle_; }
    const TIOFunctions& Io() const { return Io_; }
    void Close() {
        if (Handle_ != nullptr) Io_.CloseFile(std::exchange(Handle_, nullptr));
    }

private:
    // Held by value, so the file is closed with the functions it was opened with.
    TIOFunctions Io_;
    TImagingHandle Handle_;
};

// Selects the current I/O set and opens FileName for reading through it.
TOpenFile OpenForLoading(const fs::path& FileName) {
    SelectCurrentIo();
    TIOFunctions io;
    ReadIoFunctions(io);
    // Copying is deleted; returning the prvalue compiles only because C++17 elides the copy.
    return TOpenFile(io, io.OpenForReading(FileName));
}

// A temporary file beside a save target: removed unless it was renamed over the target.
class TTempFile {
public:
    explicit TTempFile(const fs::path& Target) {
        static std::atomic<unsigned> counter{0};
        const fs::path dir = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
        // Cut so that the name stays within the 255 bytes a folder entry allows.
        const std::string base = Target.filename().string().substr(0, 200);
        // The pid and the atomic counter keep names distinct between processes and between saves
        // in one process: "/a/pic.png" gives "/a/.pic.png.<pid>.<n>.tmp".
        Path_ = dir / ("." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp");
    }
    ~TTempFile() {
        if (Committed_) return;
        std::error_code ignored;
        // The error_code overload keeps the destructor from raising.
        fs::remove(Path_, ignored);
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    const fs::path& Path() const { return Path_; }
    void RenameOver(const fs::path& Target) {
        std::error_code ec;
        // Keep the permissions of the file being replaced.
        const fs::file_status old = fs::status(Target, ec);
        if (!ec && fs::is_regular_file(old)) fs::permissions(Path_, old.permissions(), ec);
        // Without an error_code a failed rename raises, Committed_ stays false and the destructor
        // removes the temporary file.
        fs::rename(Path_, Target);
        Committed_ = true;
    }

private:
    fs::path Path_;
    bool Committed_ = false;
};

// "out.bmp" with index 1 gives "out001.bmp".
fs::path NumberedFileName(const fs::path& FileName, size_t Index) {
    const std::string name = FileName.string();
    // Searching for '/' as well means a dot in a folder name is not taken as an extension:
    // "dir.v2/out" gets no extension and becomes "dir.v2/out001".
    const size_t dot = name.find_last_of("./");
    const bool hasExt = dot != std::string::npos && name[dot] == '.';
    char number[24];
    // Pads to at least three digits; index 1234 gives "1234".
    std::snprintf(number, sizeof number, "%.3zu", Index);
    return fs::path(name.substr(0, hasExt ? dot : name.size()) + number + (hasExt ? name.substr(dot) : ""));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TImageFileFormat

TImageFileFormat::TImageFileFormat() : Name("Unknown and unsupported format") {}

TImageFileFormat::~TImageFileFormat() {
    // A later object may have published its own variable under the same id since.
    for (const auto& [id, variable] : PublishedOptions)
        if (OptionVariable(id) == variable) RemoveOption(id);
}

void TImageFileFormat::PublishOption(int32_t OptionId, int32_t* Variable) {
    // Recorded only when AddOption accepted it, so the destructor never removes an id it did not
    // publish.
    if (AddOption(OptionId, Variable)) PublishedOptions.emplace_back(OptionId, Variable);
}

TImageFormatSet TImageFileFormat::SupportedFormatSet() const { return SupportedFormats; }

bool TImageFileFormat::ReadImages(TImagingHandle, TDynImageDataArray&, bool) {
    RaiseImagingError("Image Format \"%s\" does not support loading images.", Name.c_str());
}

bool TImageFileFormat::WriteImages(TImagingHandle, const TDynImageDataArray&, int32_t) {
    RaiseImagingError("Image Format \"%s\" does not support saving images.", Name.c_str());
}

void TImageFileFormat::AdaptImageForSave(TImageData&, const TFormatDescriptor&) {}

bool TImageFileFormat::AcceptsImage(const TImageData& Image) const {
    // Codes outside 0..231 return false here, because bitset::test would raise out_of_range.
    if (Image.Format < 0 || static_cast<size_t>(Image.Format) >= TImageFormatSet().size()) return false;
    return SupportedFormatSet().test(static_cast<size_t>(Image.Format));
}

bool TImageFileFormat::RecognizesData(TImagingHandle) { return false; }

void TImageFileFormat::ValidateOptions() {}

void TImageFileFormat::SetMasks(const std::string& List) {
    ExtensionList.clear();
    MaskList.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = List.find(',', start);
        // The last piece runs to the end of List; an empty List gives a single empty mask and no
        // extension.
        const std::string mask = Trim(List.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        MaskList.push_back(mask);
        std::string ext = ExtensionWithoutDot(mask);
        // Masks whose extension is empty or "*" add a mask but no extension.
        if (!ext.empty() && ext != "*") ExtensionList.push_back(std::move(ext));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

bool TImageFileFormat::MatchesFileName(const fs::path& FileName) const {
    const std::string name = FileName.filename().string();
    return std::any_of(MaskList.begin(), MaskList.end(),
                       [&](const std::string& mask) { return MatchesWildcard(name, mask, false); });
}

void TImageFileFormat::FormatInfoOf(TImageFormat Format, TFormatDescriptor& Info) const {
    QueryFormatInfo(Format, Info);
}

void TImageFileFormat::BeginLoad(TDynImageDataArray& Images) { ReleaseImageArray(Images); }

bool TImageFileFormat::FinishLoad(TDynImageDataArray& Images) {
    // Conversion runs only once every image is valid, and then on every image.
    if (!AreAllImagesValid(Images)) return false;
    const TImageFormat target = ConversionOption(ImagingLoadOverrideFormat);
    if (target != ifUnknown)
        for (TImageData& image : Images) ChangeImageFormat(image, target);
    return true;
}

bool TImageFileFormat::PrepareSaveRange(const TDynImageDataArray& Images, int32_t& Index) {
    // Runs before the SaveSupported check, so options are brought into range even when the save is
    // refused.
    ValidateOptions();
    if (!SaveSupported) return false;
    TXDV_IMAGING_ASSERT(!Images.empty());
    // Clamped so every index fits int32_t.
    const auto count = static_cast<int32_t>(std::min<size_t>(Images.size(), INT32_MAX));
    if (HoldsManyImages) {
        // With a multi-image format and 5 images, Index -1 selects 0..4, Index 2 selects 2..2, and
        // Index 7 becomes 0 and selects 0..0.
        if (Index >= count) Index = 0;
        if (Index < 0) {
            Index = 0;
            SaveFirstIndex = 0;
            SaveLastIndex = count - 1;
        } else {
            SaveFirstIndex = SaveLastIndex = Index;
        }
        for (int32_t i = SaveFirstIndex; i <= SaveLastIndex; ++i)
            if (!IsImageValid(Images[static_cast<size_t>(i)])) return false;
        return true;
    }
    // A single-image format writes one image; any out-of-range Index, -1 included, becomes 0.
    if (Index < 0 || Index >= count) Index = 0;
    SaveFirstIndex = SaveLastIndex = Index;
    return IsImageValid(Images[static_cast<size_t>(Index)]);
}

bool TImageFileFormat::PrepareImageForSave(const TImageData& Image, TImageData& Work, bool& MustRelease) {
    ClearImageRecord(Work);
    MustRelease = false;
    // Work owns a duplicate from here on: released again when a step below raises.
    auto adaptDuplicate = [&](TImageFormat convertTo) {
        // A failed duplicate returns false with MustRelease still false.
        if (!DuplicateImage(Image, Work)) return false;
        MustRelease = true;
        try {
            if (convertTo != ifUnknown) ChangeImageFormat(Work, convertTo);
            if (!AcceptsImage(Work)) {
                TFormatDescriptor info;
                QueryFormatInfo(Work.Format, info);
                AdaptImageForSave(Work, info);
            }
        } catch (...) {
            ReleaseImage(Work);
            MustRelease = false;
            throw;
        }
        // Can return false with MustRelease true; the caller must still release Work then.
        return AcceptsImage(Work);
    };
    const TImageFormat target = ConversionOption(ImagingSaveOverrideFormat);
    // The save override converts a duplicate even when the writer would take the image as it is.
    if (target != ifUnknown) return adaptDuplicate(target);
    if (AcceptsImage(Image)) {
        // MustRelease stays false, so the writer leaves Image's pixels to the caller.
        Work = Image;
        return true;
    }
    return adaptDuplicate(ifUnknown);
}

bool TImageFileFormat::LoadFromFileName(const fs::path& FileName, TDynImageDataArray& Images, bool OnlyFirst) {
    if (!LoadSupported) return false;
    bool begun = false;
    try {
        TOpenFile file = OpenForLoading(FileName);
        if (!RecognizesData(file.Handle()))
            RaiseImagingError("File \"%s\" is not valid image in \"%s\" format.", FileName.c_str(), Name.c_str());
        // Set only after the content test, so an open failure or a rejected file leaves the
        // caller's Images alone.
        begun = true;
        BeginLoad(Images);
        // FinishLoad runs only when ReadImages succeeded.
        const bool result = ReadImages(file.Handle(), Images, OnlyFirst) && FinishLoad(Images);
        // Closed inside the try, so a failed close is reported as a load error.
        file.Close();
        return result;
    } catch (...) {
        // Half-read images are of no use to anyone: the caller gets an empty array and the error.
        // Images the caller had before the load began are left alone.
        if (begun) {
            try {
                ReleaseImageArray(Images);
            } catch (...) {  // NOLINT(bugprone-empty-catch): the load error is the one to report
            }
        }
        // Every exception, the "not valid image" one above included, becomes this single message.
        RaiseImagingError("Error while loading images from file \"%s\" (file format: %s).", FileName.c_str(),
                          ExtensionList.empty() ? "" : ExtensionList.front().c_str());
    }
}

bool TImageFileFormat::WriteOneFile(const fs::path& Target, const TDynImageDataArray& Images, int32_t Index) {
    // The range is checked before anything is created, so a refused save leaves no file behind.
    if (!PrepareSaveRange(Images, Index)) return false;
    TIOFunctions io;
    ReadIoFunctions(io);
    // Any other open function than FileIO's means a stream or memory block, which cannot be
    // renamed.
    if (io.OpenForWriting != FileIO.OpenForWriting) {
        // Streams and memory blocks are written in place.
        TOpenFile file(io, io.OpenForWriting(Target));
        const bool result = WriteImages(file.Handle(), Images, Index);
        file.Close();
        return result;
    }
    // Saving through a symbolic link replaces the file it points to, not the link.
    std::error_code ec;
    fs::path dest = Target;
    if (fs::is_symlink(Target, ec)) {
        dest = fs::weakly_canonical(Target, ec);
        // On failure the link itself is the target, and the rename replaces the link.
        if (ec) dest = Target;
    }
    TTempFile temp(dest);
    // Declared after temp, so it is destroyed first: the handle closes before the destructor of
    // temp removes the file.
    TOpenFile file(io, io.OpenForWriting(temp.Path()));
    const bool result = WriteImages(file.Handle(), Images, Index);
    // Closed before the rename so a failed flush raises and the target stays untouched.
    file.Close();
    if (result) temp.RenameOver(dest);
    return result;
}

bool TImageFileFormat::SaveToFileName(const fs::path& FileName, const TDynImageDataArray& Images, bool OnlyFirst) {
    if (!SaveSupported || Images.empty() || !AreAllImagesValid(Images)) return false;
    try {
        SelectCurrentIo();
        // OnlyFirst passes 0; otherwise -1 asks a multi-image format for all images and becomes 0
        // for a single image.
        if (HoldsManyImages || OnlyFirst || Images.size() == 1) return WriteOneFile(FileName, Images, OnlyFirst ? 0 : -1);
        // A single-image format given several images writes one numbered file per image.
        for (size_t i = 0; i < Images.size(); ++i)
            if (!WriteOneFile(NumberedFileName(FileName, i), Images, static_cast<int32_t>(i))) return false;
        return true;
    } catch (...) {
        RaiseImagingError("Error while saving images to file \"%s\" (file format: %s).", FileName.c_str(),
                          ExtensionList.empty() ? "" : ExtensionList.front().c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// The registry

void AddFileFormatClass(TImageFileFormatFactory Factory) {
    TXDV_IMAGING_ASSERT(Factory != nullptr);
    std::unique_ptr<TImageFileFormat> format = Factory();
    TXDV_IMAGING_ASSERT(format != nullptr);
    Formats.push_back(std::move(format));
}

void RegisterFileFormatsOnce(std::span<const TImageFileFormatFactory> Factories) {
    if (BuiltInsRegistered) return;
    // Set before the loop, so any later call returns at once even if a factory raised partway.
    BuiltInsRegistered = true;
    for (TImageFileFormatFactory factory : Factories) AddFileFormatClass(factory);
}

void ClearFileFormats() {
    // Destroying the objects withdraws their published options.
    Formats.clear();
    BuiltInsRegistered = false;
}

const std::vector<std::unique_ptr<TImageFileFormat>>& FileFormats() { return Formats; }

TImageFileFormat* FileFormatForExtension(const std::string& Ext) {
    // Newest first, so a format registered later takes an extension over an earlier one.
    for (auto it = Formats.rbegin(); it != Formats.rend(); ++it) {
        const auto& exts = (*it)->ExtensionList;
        if (std::any_of(exts.begin(), exts.end(), [&](const std::string& e) { return SameTextAscii(e, Ext); }))
            return it->get();
    }
    return nullptr;
}

TImageFileFormat* FileFormatForFileName(const fs::path& FileName) {
    for (auto it = Formats.rbegin(); it != Formats.rend(); ++it)
        if ((*it)->MatchesFileName(FileName)) return it->get();
    return nullptr;
}

std::string DetectFileFormat(const fs::path& FileName) {
    TXDV_IMAGING_ASSERT(!FileName.empty());
    try {
        TOpenFile file = OpenForLoading(FileName);
        TImageFileFormat* found = nullptr;
        // Every test starts at the beginning, whatever the one before it left behind.
        auto recognizes = [&](TImageFileFormat& format) {
            // Rewinding before each test means one format's reads never shift the next format's
            // signature check.
            file.Io().SetPosition(file.Handle(), 0, smFromBeginning);
            return format.RecognizesData(file.Handle());
        };
        // Formats whose masks match the name are asked first, so a name breaks ties between
        // formats that would both accept the content.
        for (const auto& format : Formats)
            if (format->MatchesFileName(FileName) && recognizes(*format)) {
                found = format.get();
                break;
            }
        if (found == nullptr)
            for (const auto& format : Formats)
                if (recognizes(*format)) {
                    found = format.get();
                    break;
                }
        file.Close();
        // A recognising format with no extensions also gives an empty string.
        return found != nullptr && !found->ExtensionList.empty() ? found->ExtensionList.front() : std::string();
    } catch (...) {
        // Open failures and errors raised by content tests all give the empty result.
        return {};
    }
}

bool LoadFirstImageFromFile(const fs::path& FileName, TImageData& Image) {
    TXDV_IMAGING_ASSERT(!FileName.empty());
    TImageFileFormat* format = FileFormatForExtension(DetectFileFormat(FileName));
    // Returns before ReleaseImage, so Image is left untouched when no format is found.
    if (format == nullptr) return false;
    ReleaseImage(Image);
    TScopedImageArray images;
    if (!format->LoadFromFileName(FileName, images.Images, true) || images.Images.empty()) return false;
    Image = images.Images.front();
    // The first record now belongs to Image; only the remaining images stay in the array.
    images.Images.erase(images.Images.begin());
    return true;
}

bool SaveSingleImageToFile(const fs::path& FileName, const TImageData& Image) {
    TXDV_IMAGING_ASSERT(!FileName.empty());
    TImageFileFormat* format = FileFormatForFileName(FileName);
    if (format == nullptr) return false;
    const TDynImageDataArray images{Image};  // shares Image's memory; nothing here releases it
    // OnlyFirst is true, so the one image is written as a single file with no number added.
    return format->SaveToFileName(FileName, images, true);
}

}  // namespace txdv::imaging
