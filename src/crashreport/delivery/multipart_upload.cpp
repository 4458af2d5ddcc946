/*
 * Builds and streams a multipart/form-data POST whose body length is known before any byte is
 * sent, and opens the attachment files it reads. BuildParts renders the text fields, each file
 * part's head and the closing boundary, and adds these to the encoded file sizes. MultipartLength
 * returns that sum, and UploadMultipart sends the fields, then each head followed by StreamFile's
 * content, then the closing boundary. TOpenedAttachments owns the file descriptors and adds one
 * progress phase per opened file, which UploadMultipart advances as each file finishes.
 * UploadBugReportViaHttp ties opening and uploading together and keeps the server's response.
 */
#include "crashreport/delivery/multipart_upload.h"

#include <curl/curl.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crashreport/delivery/http_mime.h"
#include "crashreport/foundation/vel_crypt.h"
#include "crashreport/foundation/vel_texts.h"

namespace txdv::vel {

namespace {

// The buffer in StreamFile has this size, so it holds a block of either kind.
constexpr std::size_t kPlainBlock = 2048;
// 1,536 bytes are 512 base64 groups: no padding inside the stream.
constexpr std::size_t kBase64Block = 1536;

struct TMultipartParts {
    std::string Fields;
    std::vector<std::string> FileHeads;
    std::string Closing;
    std::uint64_t Total = 0;
};

bool IsAddressField(const WideString& name) { return EqualTextW(name, u"MailFrom") || EqualTextW(name, u"MailAddr"); }

// Example: 1,000 bytes encode to (333 + 1) * 4 = 1,336 characters, while plain content counts as
// is. This must equal what StreamFile writes, or the declared length is wrong.
std::uint64_t EncodedSize(std::uint64_t size, bool base64) { return base64 ? (size / 3 + (size % 3 != 0)) * 4 : size; }

TMultipartParts BuildParts(const TFieldList& fields, const std::vector<TUploadFile>& files,
                           const TMultipartOptions& how) {
    const std::string dash = std::string("\r\n--") + MimeBoundary + "\r\n";
    TMultipartParts p;
    for (const auto& [name, value] : fields) {
        // With ReduceAddresses the sender address fields carry only the bare mail address.
        const WideString v = how.ReduceAddresses && IsAddressField(name) ? BareMailAddress(value) : value;
        // Latin-1 is used when every character fits, UTF-8 otherwise. Tracker style also
        // base64-encodes the UTF-8 bytes and announces each part's transfer encoding.
        const bool fits = FitsLatin1(v);
        std::string bytes = fits ? ToLatin1(v) : WideToUtf8(v);
        if (!fits && how.TrackerStyle) bytes = Base64EncodeStr(bytes);
        p.Fields += dash;
        p.Fields += "Content-Disposition: form-data; name=\"" + QuotedParameter(HeaderWord(name)) + "\"\r\n";
        p.Fields += std::string("Content-Type: text/plain; charset=\"") + (fits ? "iso-8859-1" : "utf-8") + "\"\r\n";
        if (how.TrackerStyle) p.Fields += std::string("Content-Transfer-Encoding: ") + (fits ? "8bit" : "base64") + "\r\n";
        p.Fields += "\r\n";
        p.Fields += bytes;
    }
    // The field text counts in full, because UploadMultipart sends it as the first piece of the
    // body.
    p.Total = p.Fields.size();
    for (const auto& f : files) {
        std::string head = dash;
        head += "Content-Disposition: form-data; name=\"" + QuotedParameter(HeaderWord(f.FieldName)) +
                "\"; filename=\"" + QuotedParameter(HeaderWord(f.FileName)) + "\"\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        if (how.FilesAsBase64) head += "Content-Transfer-Encoding: base64\r\n";
        head += "\r\n";
        // The size counted here is the one read when the file was opened; StreamFile catches a
        // file that shrank since.
        p.Total += head.size() + EncodedSize(f.Size, how.FilesAsBase64);
        p.FileHeads.push_back(std::move(head));
    }
    p.Closing = std::string("\r\n--") + MimeBoundary + "--\r\n";
    p.Total += p.Closing.size();
    return p;
}

// Fills buffer with want bytes from offset; fewer only at the end of the file.
ssize_t ReadFull(int fd, char* buffer, std::size_t want, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < want) {
        // pread reads at an absolute offset, so the file position never matters and a retried
        // request reads each file from its start again.
        const ssize_t n = pread(fd, buffer + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

std::uint64_t TWinHttp::MultipartLength(const TFieldList& fields, const std::vector<TUploadFile>& files,
                                        const TMultipartOptions& how) {
    return BuildParts(fields, files, how).Total;
}

bool TWinHttp::StreamFile(const TUploadFile& file, bool base64) {
    // With 1,536-byte blocks every block but the last encodes without padding, so the chunks
    // together equal the encoding of the whole file that EncodedSize counted.
    const std::size_t block = base64 ? kBase64Block : kPlainBlock;
    char buffer[kPlainBlock];
    std::uint64_t done = 0;
    int shown = -1;
    auto& progress = Progress();
    while (done < file.Size) {
        // Once the request has ended, streaming stops with true and the outcome is left to the
        // response.
        if (RequestEnded()) return true;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block, file.Size - done));
        const ssize_t got = ReadFull(file.Fd, buffer, want, done);
        if (got < 0) {
            // errno is saved before Abort, which could change it.
            const int err = errno;
            Abort();
            return Fail(err, u"Cannot read " + file.FileName + u": " + ErrorCodeTextW(static_cast<std::uint32_t>(err)));
        }
        // The length announced in advance can no longer be met, so the request is aborted rather
        // than sent short.
        if (static_cast<std::size_t>(got) < want) {
            Abort();
            return Fail(CURLE_READ_ERROR, u"The file " + file.FileName + u" became shorter while it was sent");
        }
        const bool ok = base64 ? WriteBodyData(Base64EncodeBuf(buffer, static_cast<int>(got)))
                               : WriteBodyData(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!ok) return false;
        done += static_cast<std::uint64_t>(got);
        // Progress runs from 0 to 1,000 over the file and is passed on only when the value
        // changes.
        const int value = static_cast<int>(done * 1000 / file.Size);
        if (value != shown) {
            progress.SetProgress(value);
            shown = value;
        }
    }
    return true;
}

bool TWinHttp::UploadMultipart(const AnsiString& path, const WideString& sender, const TFieldList& fields,
                               const std::vector<TUploadFile>& files, const TMultipartOptions& how,
                               AnsiString& response) {
    response.clear();
    const TMultipartParts parts = BuildParts(fields, files, how);
    auto& progress = Progress();
    // The phase and position at entry are restored on each attempt, so a retried request starts
    // its progress over.
    const int phase = progress.CurrentPhase();
    const int position = progress.Progress();
    // A retry comes at most once for the server and once for the proxy.
    for (int attempt = 0; attempt < 3; ++attempt) {
        progress.SetCurrentPhase(phase);
        progress.SetProgress(position);
        if (!BeginRequest(path, "POST")) return false;
        // Quoted: the boundary holds "=", which a bare parameter value may not.
        if (!AddRequestHeader(std::string("Content-Type: multipart/form-data; boundary=\"") + MimeBoundary + "\""))
            return false;
        const AnsiString from = HeaderValue(WideToUtf8(BareMailAddress(sender)));
        if (!from.empty() && !AddRequestHeader("From: <" + from + ">")) return false;
        // The fields go out first, together with the number of body bytes still to follow.
        if (!SendRequestBody(parts.Fields, parts.Total - parts.Fields.size())) return false;
        for (std::size_t i = 0; i < files.size() && !RequestEnded(); ++i) {
            if (!WriteBodyData(parts.FileHeads[i]) || !StreamFile(files[i], how.FilesAsBase64)) return false;
            // Each finished file advances one phase, matching the one per file that Open added.
            progress.NextPhase();
        }
        if (!RequestEnded() && !WriteBodyData(parts.Closing)) return false;
        if (ReadResponse(response)) return true;
        // A further attempt runs only when a retry was asked for; any other failed response ends
        // the upload.
        if (!RetryRequested()) return false;
    }
    return false;
}

TOpenedAttachments::~TOpenedAttachments() { Close(); }

void TOpenedAttachments::Close() {
    for (auto& f : Opened) {
        if (f.Fd >= 0) close(f.Fd);
    }
    Opened.clear();
}

bool TOpenedAttachments::Open(IProgressAlert& progress, const TPreparedAttachments& attachments,
                              const TUploadTexts& texts) {
    // Opening again first closes earlier descriptors and starts a fresh list of phases.
    Close();
    progress.ClearPhases();
    progress.AddPhase(texts.PrepAttMsg, 500);
    progress.AddPhase(texts.ConnMsg, 5000);
    for (std::size_t i = 0; i < attachments.Files.size(); ++i) {
        const WideString& path = attachments.Files[i];
        // Non-blocking only for the open itself, so a FIFO planted under the name cannot hang it.
        const int fd = open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // A file that cannot be opened is skipped silently and gets no entry, so Opened can be
        // shorter than attachments.Files.
        if (fd < 0) continue;
        struct stat st {};
        // Only regular files are kept; directories, devices and FIFOs are closed and dropped.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            continue;
        }
        // Reads are blocking again once the open has succeeded.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        TUploadFile f;
        // An empty or missing send-as name falls back to the file's own name, and the field name
        // falls back to that result.
        f.FileName = i < attachments.SendAsNames.size() && !attachments.SendAsNames[i].empty()
                         ? attachments.SendAsNames[i]
                         : PathFileNameW(path);
        f.FieldName = i < attachments.FieldNames.size() && !attachments.FieldNames[i].empty()
                          ? attachments.FieldNames[i]
                          : f.FileName;
        f.Fd = fd;
        f.Size = static_cast<std::uint64_t>(st.st_size);
        // Each file's phase is weighted by its size divided by 16.
        progress.AddPhase(texts.SendAttMsg, f.Size / 16);
        Opened.push_back(std::move(f));
    }
    progress.AddPhase(texts.SendFinalMsg, 1000);
    progress.NextPhase();
    // False only when files were listed and none of them opened; an empty list succeeds.
    return !Opened.empty() || attachments.Files.empty();
}

bool TOpenedAttachments::OpenFor(TWinHttp& http, const TPreparedAttachments& attachments, const TUploadTexts& texts) {
    if (Open(http.Progress(), attachments, texts)) return true;
    http.SetServiceError(u"None of the attachments could be opened");
    return false;
}

bool UploadBugReportViaHttp(TWinHttp& http, const WideString& sender, const TFieldList& fields,
                            const TPreparedAttachments& attachments, const TUploadTexts& texts) {
    TOpenedAttachments opened;
    if (!opened.OpenFor(http, attachments, texts)) return false;
    http.Progress().NextPhase();
    TMultipartOptions how;
    how.ReduceAddresses = true;
    AnsiString response;
    const bool ok = http.UploadMultipart(http.BasePath(), sender, fields, opened.Files(), how, response);
    // The response is kept even when the upload failed.
    SetLastUploadResponse(response);
    return ok;
}

} // namespace txdv::vel
