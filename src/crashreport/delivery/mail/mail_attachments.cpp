/*
 * Turns the report's attachment list into files ready to send and then opens them.
 * PrepareAttachments sets up the progress alert, keeps plain files as they are and packs
 * zip-tagged files into archives in the temporary folder, filling Files, SendAs and Fields in step
 * so one index describes one attachment. OpenAttachmentHandles takes such a file list, resets the
 * progress phases and records a descriptor and a size per file in the same order. TOpenAttachments
 * owns those descriptors and closes them when destroyed or assigned over.
 */
#include "crashreport/delivery/mail/mail_attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "crashreport/delivery/mail/mail_addresses.h"
#include "crashreport/foundation/text/paths.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/foundation/codecs/zip.h"

namespace txdv::vel {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const WideString& w) { return fs::path(WideToUtf8(w)); }

WideString AbsolutePath(const TAttachmentEnv& env, const WideString& path) {
    return env.MakeAbsolutePath != nullptr ? env.MakeAbsolutePath(path) : MakeAbsolutePathW(path);
}

bool IsRegularFile(const WideString& path) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    return fs::is_regular_file(PathOf(path), ec);
}

} // namespace

WideString SafeFileName(const WideString& name) {
    // Control characters go before the folder part is cut, and trimming comes after, so " .. "
    // also ends up empty.
    WideString file = PathFileNameW(StripControlChars(name));
    TrimW(file);
    if (file == u"." || file == u"..") file.clear();
    return file;
}

TPreparedAttachments PrepareAttachments(const TPrepareSettings& settings,
                                        const std::vector<TMailAttachment>& attachments, bool automatic,
                                        bool inBackground, const TAttachmentEnv& env) {
    TPreparedAttachments out;
    // Progress may be null; the phases and the display are then skipped, but the attachments are
    // still prepared.
    out.Progress = CreateProgressAlert(settings.Texts.SendBoxTitle, env.IconModule, u"VEISEND32");
    if (out.Progress) {
        const TSendTexts& t = settings.Texts;
        const bool smtp = settings.MailAsSmtpServer || settings.MailAsSmtpClient;
        out.Progress->AddPhase(t.PrepAttMsg, 100);
        // Transport phases are added only when some transport is on; the mail server search phase
        // only for direct delivery.
        if (smtp || settings.UploadViaHttp || settings.FogBugz || settings.BugZilla || settings.Mantis) {
            if (settings.MailAsSmtpServer) out.Progress->AddPhase(t.MxLookMsg, 100);
            out.Progress->AddPhase(t.ConnMsg, 100);
            if (smtp) out.Progress->AddPhase(t.SendMailMsg, 100);
            if (!attachments.empty()) out.Progress->AddPhase(t.SendAttMsg, 100);
            out.Progress->AddPhase(t.SendFinalMsg, 100);
        }
        if (!automatic || settings.AutoSendBox) out.Progress->Display(env.ParentWindow, !inBackground);
    }

    // If the fallback folder is empty too, every zip is skipped further down.
    const std::string tempFolder = env.TempFolder.empty() ? WideToUtf8(GetLibTempFolder()) : env.TempFolder;
    std::vector<WideString> zipsDone;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const TMailAttachment& a = attachments[i];
        const WideString file = AbsolutePath(env, a.File);
        // Missing files are skipped before the zip check, so a missing first member does not start
        // its zip; the first existing one of that zip name starts it instead.
        if (!IsRegularFile(file)) continue;
        if (a.Zip.empty()) {
            out.Files.push_back(file);
            out.SendAs.push_back(a.SendAs);
            out.Fields.push_back(a.Field);
            continue;
        }
        const WideString zipName = SafeFileName(a.Zip);
        // A zip name that reduces to nothing, such as "..", drops every attachment tagged with it.
        if (zipName.empty()) continue;
        // Names are compared ignoring case; later attachments of a zip already handled were
        // collected with it, so they are skipped here.
        const bool done = std::any_of(zipsDone.begin(), zipsDone.end(),
                                      [&](const WideString& z) { return EqualTextW(z, zipName); });
        if (done) continue;
        zipsDone.push_back(zipName);
        std::vector<WideString> members, entries;
        // Starting at i takes in the current attachment; earlier ones cannot carry this zip name,
        // or it would already be done.
        for (std::size_t j = i; j < attachments.size(); ++j) {
            if (!EqualTextW(SafeFileName(attachments[j].Zip), zipName)) continue;
            const WideString member = AbsolutePath(env, attachments[j].File);
            if (!IsRegularFile(member)) continue;
            members.push_back(member);
            WideString entry = SafeFileName(attachments[j].SendAs);
            // An empty or unsafe send-as name falls back to the member's own file name.
            entries.push_back(entry.empty() ? PathFileNameW(member) : entry);
        }
        // The folder is expected to end with "/", as the plain concatenation needs it.
        const WideString zipPath = Utf8ToWide(tempFolder) + zipName;
        // The name stays in zipsDone when writing fails, so its later members are not tried again
        // on their own.
        if (tempFolder.empty() || !WriteZipArchive(zipPath, members, entries)) continue;
        out.Files.push_back(zipPath);
        out.SendAs.push_back(zipName);
        // The archive's field name is the zip name, not the Field of any member.
        out.Fields.push_back(zipName);
    }
    return out;
}

TOpenAttachments::TOpenAttachments(TOpenAttachments&& other) noexcept
    : Ok(other.Ok), Opened(other.Opened), Phases(other.Phases), Handles(std::move(other.Handles)), Sizes(std::move(other.Sizes)) {
    // Clearing makes sure the source's destructor closes none of the moved descriptors.
    other.Handles.clear();
}

TOpenAttachments& TOpenAttachments::operator=(TOpenAttachments&& other) noexcept {
    if (this != &other) {
        // Descriptors held before the assignment are closed first, or they would be leaked.
        CloseAttachmentHandles(*this);
        Ok = other.Ok;
        Opened = other.Opened;
        Handles = std::move(other.Handles);
        Phases = other.Phases;
        Sizes = std::move(other.Sizes);
        other.Handles.clear();
    }
    return *this;
}

TOpenAttachments::~TOpenAttachments() { CloseAttachmentHandles(*this); }

TOpenAttachments OpenAttachmentHandles(IProgressAlert* progress, const TSendTexts& texts,
                                       const std::vector<WideString>& files, bool lookUpMx, bool smtp) {
    TOpenAttachments out;
    if (progress != nullptr) {
        progress->ClearPhases();
        progress->AddPhase(texts.PrepAttMsg, 500);
        if (lookUpMx) progress->AddPhase(texts.MxLookMsg, 500);
        if (smtp) {
            progress->AddPhase(texts.ConnMsg, 500);
            progress->AddPhase(texts.SendMailMsg, 100);
        } else {
            progress->AddPhase(texts.ConnMsg, 5000);
        }
    }
    // Counts the phases just added: preparing, optionally the mail server search, then two SMTP
    // phases or one connect phase.
    out.Phases = 1 + (lookUpMx ? 1 : 0) + (smtp ? 2 : 1);
    for (const WideString& file : files) {
        // O_NONBLOCK keeps a FIFO planted under the name from holding the open.
        int fd = ::open(WideToUtf8(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st{};
        // fstat on the descriptor checks the file that was actually opened, not the name again;
        // anything but a regular file is closed and recorded as -1.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        // F_SETFL 0 clears O_NONBLOCK so later reads block normally; close-on-exec is a descriptor
        // flag and stays.
        if (fd >= 0) ::fcntl(fd, F_SETFL, 0);
        const std::uint64_t size = fd >= 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        // Failed files keep their entry (-1, size 0), so Handles and Sizes stay index-aligned with
        // files.
        out.Handles.push_back(fd);
        out.Sizes.push_back(size);
        if (fd < 0) continue;
        ++out.Opened;
        ++out.Phases;
        // A 1 MiB file gets weight 65536; a file under 16 bytes gets weight 0.
        if (progress != nullptr) progress->AddPhase(texts.SendAttMsg, size / 16);
    }
    // Counts the final phase. Example: mail server search, SMTP and two opened files give 1 + 1 +
    // 2 + 2 + 1 = 7.
    ++out.Phases;
    if (progress != nullptr) {
        progress->AddPhase(texts.SendFinalMsg, 1000);
        progress->NextPhase();
    }
    // A list where only some files open is still Ok; one where none opens is not.
    out.Ok = out.Opened > 0 || files.empty();
    return out;
}

void CloseAttachmentHandles(TOpenAttachments& handles) {
    // Each slot is set to -1, so a second call, such as the destructor after an explicit close,
    // closes nothing twice.
    for (int& fd : handles.Handles) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

AnsiString MimeTypeForFile(const WideString& fileName) {
    // A name without an extension gives application/octet-stream.
    const WideString ext = LowerW(PathExtW(fileName));
    if (ext == u".txt" || ext == u".mbr" || ext == u".ini") return "text/plain";
    if (ext == u".jpg" || ext == u".jpeg") return "image/jpeg";
    if (ext == u".png") return "image/png";
    if (ext == u".zip") return "application/zip";
    return "application/octet-stream";
}

} // namespace txdv::vel
