/*
 * Builds and sends a multipart/form-data body whose files are streamed from open handles rather
 * than held in memory. BuildParts encodes every field and feeds the field bytes to a
 * TBoundaryChooser, together with every raw file's bytes unless files go as base64. It then lays
 * out the field section, one head per file and the closing line, and sums the exact body length.
 * UploadMultipart sends that layout with the length declared up front and repeats a whole attempt
 * when a retry is asked for. OpenUploadFiles turns prepared attachments into the open files that
 * this upload and the Mantis attachment calls stream.
 */
#include "crashreport/delivery/web/multipart_upload.h"

#include "crashreport/delivery/web/http_mime.h"
#include "crashreport/delivery/mail/mail_addresses.h"
#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// Everything in the body except the file contents; Total is the full length including the streamed
// file bytes and is sent as the declared body length.
struct TMultipartParts {
    std::string Boundary;
    std::string Fields;
    std::vector<std::string> FileHeads;
    std::string Closing;
    std::uint64_t Total = 0;
};

bool IsAddressField(const WideString& name) { return EqualTextW(name, u"MailFrom") || EqualTextW(name, u"MailAddr"); }

// The address of a value in header form with the angle brackets gone ("Name <a@b>" gives "a@b");
// empty stays empty.
WideString BareAddress(const WideString& value) {
    AnsiString address = EncodeMailAddress(value, false);
    std::erase(address, '<');
    std::erase(address, '>');
    return Utf8ToWide(address);
}

AnsiString Latin1Text(const WideString& text) {
    AnsiString out;
    out.reserve(text.size());
    // Called only for text that IsLatin1MailText accepted, so each unit is taken to fit in one
    // byte.
    for (char16_t c : text) out += static_cast<char>(c);
    return out;
}

// Feeds the file's bytes to the chooser. A file that cannot be read here fails when it is sent.
void ScanFile(const TUploadFile& file, TBoundaryChooser& chooser) {
    // The file is read in 64 KiB pieces at explicit offsets; a short or failed read ends the scan
    // early.
    std::vector<char> buffer(64 * 1024);
    for (std::uint64_t done = 0; done < file.Size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.Size - done));
        const long got = ReadFileAt(file.Fd, buffer.data(), want, done);
        if (got <= 0) break;
        chooser.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        done += static_cast<std::uint64_t>(got);
    }
    // EndContent closes this file's content for the chooser, as it does after each field.
    chooser.EndContent();
}

TMultipartParts BuildParts(const TFieldList& fields, const std::vector<TUploadFile>& files,
                           const TMultipartOptions& how) {
    struct TValue {
        std::string Bytes;
        bool Latin1;
    };
    std::vector<TValue> values;
    TBoundaryChooser chooser;
    for (const auto& [name, value] : fields) {
        // Only MailFrom and MailAddr are reduced, and only with ReduceAddresses. A value that fits
        // Latin-1 goes as Latin-1 bytes and anything else as UTF-8, which tracker style also
        // base64-encodes so the part can declare it.
        const WideString v = how.ReduceAddresses && IsAddressField(name) ? BareAddress(value) : value;
        const bool fits = IsLatin1MailText(v);
        std::string bytes = fits ? Latin1Text(v) : WideToUtf8(v);
        if (!fits && how.TrackerStyle) bytes = Base64EncodeStr(bytes);
        chooser.Feed(bytes);
        chooser.EndContent();
        values.push_back({std::move(bytes), fits});
    }
    // Base64 holds neither "-" nor "_": only raw files can hold the boundary.
    if (!how.FilesAsBase64) {
        for (const auto& f : files) ScanFile(f, chooser);
    }
    TMultipartParts p;
    p.Boundary = chooser.Boundary();
    const std::string dash = "\r\n--" + p.Boundary + "\r\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool fits = values[i].Latin1;
        p.Fields += dash;
        p.Fields += "Content-Disposition: form-data; name=\"" + FormDataName(fields[i].first) + "\"\r\n";
        // The charset follows the same Latin-1 test that chose the bytes above, so header and
        // content agree.
        p.Fields += std::string("Content-Type: text/plain; charset=\"") + (fits ? "iso-8859-1" : "utf-8") + "\"\r\n";
        if (how.TrackerStyle) p.Fields += std::string("Content-Transfer-Encoding: ") + (fits ? "8bit" : "base64") + "\r\n";
        p.Fields += "\r\n";
        p.Fields += values[i].Bytes;
    }
    // Total so far counts the field section; each file then adds its head and its streamed length,
    // base64 or raw.
    p.Total = p.Fields.size();
    for (const auto& f : files) {
        std::string head = dash;
        head += "Content-Disposition: form-data; name=\"" + FormDataName(f.FieldName) + "\"; filename=\"" +
                FormDataName(f.FileName) + "\"\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        if (how.FilesAsBase64) head += "Content-Transfer-Encoding: base64\r\n";
        head += "\r\n";
        p.Total += head.size() + StreamedLength(f.Size, how.FilesAsBase64);
        p.FileHeads.push_back(std::move(head));
    }
    p.Closing = "\r\n--" + p.Boundary + "--\r\n";
    p.Total += p.Closing.size();
    return p;
}

} // namespace

std::uint64_t TWinHttp::MultipartLength(const TFieldList& fields, const std::vector<TUploadFile>& files,
                                        const TMultipartOptions& how) {
    // Builds the whole layout, boundary scan included, only to return its length.
    return BuildParts(fields, files, how).Total;
}

bool TWinHttp::UploadMultipart(const AnsiString& path, const WideString& sender, const TFieldList& fields,
                               const std::vector<TUploadFile>& files, const TMultipartOptions& how,
                               AnsiString& response) {
    response.clear();
    const TMultipartParts parts = BuildParts(fields, files, how);
    auto& progress = Progress();
    // Phase and position are saved so that each retry restarts the progress from the same point.
    const int phase = progress.CurrentPhase();
    const int position = progress.Progress();
    // A retry comes at most once for the server and once for the proxy.
    for (int attempt = 0; attempt < 3; ++attempt) {
        progress.SetCurrentPhase(phase);
        progress.SetProgress(position);
        if (!BeginRequest(path, "POST")) return false;
        // Quoted: the boundary holds "=", which a bare parameter value may not.
        if (!AddRequestHeader("Content-Type: multipart/form-data; boundary=\"" + parts.Boundary + "\""))
            return false;
        // The From header is left out when the sender yields no address.
        const AnsiString from = HeaderValue(WideToUtf8(BareAddress(sender)));
        if (!from.empty() && !AddRequestHeader("From: <" + from + ">")) return false;
        // The fields go with the request, which declares the rest of Total (heads, files and
        // closing) as still to come.
        if (!SendRequestBody(parts.Fields, parts.Total - parts.Fields.size())) return false;
        // Writing stops once RequestEnded reports the request over; ReadResponse then decides the
        // outcome.
        for (std::size_t i = 0; i < files.size() && !RequestEnded(); ++i) {
            if (!WriteBodyData(parts.FileHeads[i]) || !StreamFile(files[i], how.FilesAsBase64)) return false;
            progress.NextPhase();
        }
        if (!RequestEnded() && !WriteBodyData(parts.Closing)) return false;
        if (ReadResponse(response)) return true;
        // Only a requested retry runs another attempt; after three attempts the upload fails.
        if (!RetryRequested()) return false;
    }
    return false;
}

bool OpenUploadFiles(TWinHttp& http, const TPreparedAttachments& prepared, const TSendTexts& texts, TUploadFiles& out) {
    // A file that could not be opened has a negative handle and is skipped, so indices in
    // out.Files need not match those in prepared.
    out.Handles = OpenAttachmentHandles(&http.Progress(), texts, prepared.Files, false, false);
    out.Files.clear();
    for (std::size_t i = 0; i < out.Handles.Handles.size(); ++i) {
        if (out.Handles.Handles[i] < 0) continue;
        TUploadFile f;
        f.FileName = i < prepared.SendAs.size() && !prepared.SendAs[i].empty() ? prepared.SendAs[i]
                                                                                 : PathFileNameW(prepared.Files[i]);
        f.FieldName = i < prepared.Fields.size() && !prepared.Fields[i].empty() ? prepared.Fields[i] : f.FileName;
        f.Fd = out.Handles.Handles[i];
        f.Size = out.Handles.Sizes[i];
        out.Files.push_back(std::move(f));
    }
    // Handles.Ok decides the result, so a partly opened list goes ahead with the files that did
    // open.
    if (out.Handles.Ok) return true;
    http.SetServiceError(u"None of the attachments could be opened");
    return false;
}

bool UploadBugReportViaHttp(TWinHttp& http, const WideString& sender, const TFieldList& fields,
                            const TPreparedAttachments& prepared, const TSendTexts& texts) {
    TUploadFiles opened;
    if (!OpenUploadFiles(http, prepared, texts, opened)) return false;
    http.Progress().NextPhase();
    TMultipartOptions how;
    // Only address reduction is asked for; the other options keep their defaults.
    how.ReduceAddresses = true;
    AnsiString response;
    const bool ok = http.UploadMultipart(http.BasePath(), sender, fields, opened.Files, how, response);
    // The reply is kept even when the upload failed.
    SetLastUploadResponse(response);
    return ok;
}

} // namespace txdv::vel
