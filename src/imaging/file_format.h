#pragma once
// Image files are read and written by one file-format object per format. The registry picks a
// format by content when loading and by file name when saving, and drives it through fixed load
// and save sequences that open and close the file, check the images and turn every failure into
// one EImagingError.
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/imaging_io.h"
#include "imaging/imaging_types.h"

namespace txdv::imaging {

// One bit per format code 0..231.
using TImageFormatSet = std::bitset<232>;

class TImageFileFormat {
public:
    // Name is "Unknown and unsupported format" until a descendant sets it; descendants then set the
    // flags, SupportedFormats, their masks (SetMasks) and register their options.
    TImageFileFormat();
    virtual ~TImageFileFormat();
    TImageFileFormat(const TImageFileFormat&) = delete;
    TImageFileFormat& operator=(const TImageFileFormat&) = delete;

    // Extensions without the dot, taken from MaskList; the first names the format in messages.
    std::vector<std::string> ExtensionList;
    std::vector<std::string> MaskList;
    std::string Name;
    bool LoadSupported = false;
    bool SaveSupported = false;
    bool HoldsManyImages = false;
    TImageFormatSet SupportedFormats;
    // The range WriteImages writes, set by PrepareSaveRange before every save.
    int32_t SaveFirstIndex = 0;
    int32_t SaveLastIndex = 0;

    // The pixel formats the writer takes as they are.
    virtual TImageFormatSet SupportedFormatSet() const;
    // Parses an open file into Images. Base: raises "does not support loading".
    virtual bool ReadImages(TImagingHandle Handle, TDynImageDataArray& Images, bool OnlyFirst);
    // Writes SaveFirstIndex..SaveLastIndex (or the image at Index) to an open file. Base: raises
    // "does not support saving".
    virtual bool WriteImages(TImagingHandle Handle, const TDynImageDataArray& Images, int32_t Index);
    // Converts Image (whose current format Info describes) to a format the writer accepts. Base: nothing.
    virtual void AdaptImageForSave(TImageData& Image, const TFormatDescriptor& Info);
    // True when Image.Format is in SupportedFormatSet().
    virtual bool AcceptsImage(const TImageData& Image) const;
    // Content test on an open file: read a signature and seek back. Base: false.
    virtual bool RecognizesData(TImagingHandle Handle);
    // Brings the option values into range before a save. Base: nothing.
    virtual void ValidateOptions();

    // "*.bmp,*.dib" gives masks "*.bmp", "*.dib" and extensions "bmp", "dib".
    void SetMasks(const std::string& List);
    // The file name without its folder matches one of MaskList, letter case ignored.
    bool MatchesFileName(const std::filesystem::path& FileName) const;
    // Copies the descriptor of Format (zeroed when the code has no row).
    void FormatInfoOf(TImageFormat Format, TFormatDescriptor& Info) const;

    // Releases every image of Images and empties it.
    void BeginLoad(TDynImageDataArray& Images);
    // True when Images is non-empty and all valid; then applies the load conversion option (129).
    bool FinishLoad(TDynImageDataArray& Images);
    // Fixes Index and the save range; false when nothing can be written.
    bool PrepareSaveRange(const TDynImageDataArray& Images, int32_t& Index);
    // Gives Work, the image to encode: Image itself when the writer accepts it, else a converted
    // duplicate. MustRelease tells the writer to release Work afterwards.
    bool PrepareImageForSave(const TImageData& Image, TImageData& Work, bool& MustRelease);

    // False when the format does not load; raises EImagingError when loading fails.
    bool LoadFromFileName(const std::filesystem::path& FileName, TDynImageDataArray& Images, bool OnlyFirst);
    // False (and nothing written) when the format does not save or the images are not valid.
    // Every file is written beside its target under a temporary name and renamed over it only
    // when complete, so a failed save leaves the previous file as it was.
    bool SaveToFileName(const std::filesystem::path& FileName, const TDynImageDataArray& Images, bool OnlyFirst);

protected:
    // Publishes one of the object's own option variables (AddOption); the destructor withdraws
    // it again, so no option ever points into a destroyed format.
    void PublishOption(int32_t OptionId, int32_t* Variable);

private:
    std::vector<std::pair<int32_t, int32_t*>> PublishedOptions;

    // Opens a temporary file beside Target, runs the writer, renames the file over Target.
    bool WriteOneFile(const std::filesystem::path& Target, const TDynImageDataArray& Images, int32_t Index);
};

// Builds one format object: the registry's stand-in for a virtual constructor.
using TImageFileFormatFactory = std::unique_ptr<TImageFileFormat> (*)();

// Creates the registry when needed and appends one object made by Factory.
void AddFileFormatClass(TImageFileFormatFactory Factory);
// Registers Factories in order, once: a second call does nothing until ClearFileFormats.
void RegisterFileFormatsOnce(std::span<const TImageFileFormatFactory> Factories);
// Destroys every registered format (shutdown, tests).
void ClearFileFormats();
// The registered formats in registration order; the registry owns them.
const std::vector<std::unique_ptr<TImageFileFormat>>& FileFormats();

// Scan from the last registered to the first; nullptr when none fits.
TImageFileFormat* FileFormatForExtension(const std::string& Ext);
TImageFileFormat* FileFormatForFileName(const std::filesystem::path& FileName);
// First extension of the format whose content test accepts the file (formats whose masks match
// the name are asked first); empty when none does or the file cannot be opened.
std::string DetectFileFormat(const std::filesystem::path& FileName);

// Loads the first image of a file, the format found by content. False, Image untouched, when no
// format recognises the file; raises EImagingError, Image empty, when the chosen format fails.
bool LoadFirstImageFromFile(const std::filesystem::path& FileName, TImageData& Image);
// Saves Image in the format its file name names. False when no format has such a name; raises
// EImagingError when the format fails. Image is not changed.
bool SaveSingleImageToFile(const std::filesystem::path& FileName, const TImageData& Image);

}  // namespace txdv::imaging
