/*
 * Runs one SMTP session per TSmtp object and builds both send paths on top of it. The constructor
 * performs the whole setup in a fixed order: connect, implicit TLS if asked, the 220 greeting,
 * EHLO or HELO, STARTTLS with a second greeting, then AUTH LOGIN. The first failure is kept in
 * error_ and clears maySend_, and every message call then refuses to run. Outgoing text gathers in
 * pending_ and leaves either in full pieces or when ReceiveReply flushes it, so each command
 * reaches the server before its reply is awaited. The destructor reads messageBegun_,
 * messageFinished_ and quitSent_ to close off whatever state the session was left in.
 */
#include "crashreport/delivery/mail/smtp_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "crashreport/delivery/mail/dns_mx.h"
#include "crashreport/delivery/mail/mail_addresses.h"
#include "crashreport/delivery/mail/mail_mime.h"
#include "crashreport/foundation/codecs/crypt.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// 255 bytes are 85 base64 groups, so each block becomes one 340-character line with no padding
// inside the attachment, well below SMTP's 998-character line limit.
constexpr std::size_t AttachmentBlock = 255;

WideString Wide(const std::string& utf8) { return Utf8ToWide(utf8); }

// A reply is complete when it ends with CR LF and its last line is the code alone or the code and
// a blank ("250" CR LF is a whole reply too).
bool ReplyComplete(const AnsiString& reply) {
    // Anything shorter than a three-digit code plus CR LF cannot be whole, so only the last line
    // is examined. Example: in "250-SIZE\r\n250 OK\r\n" the search back finds the CR LF at index
    // 8, so start is 10, the line "250 OK" is 6 long and its fourth character is a blank, which
    // makes the reply complete. "250-SIZE\r\n" alone ends on a continuation line, so reading goes
    // on.
    if (reply.size() < 5 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) return false;
    const std::size_t body = reply.size() - 2;
    const std::size_t prev = body == 0 ? AnsiString::npos : reply.rfind("\r\n", body - 1);
    const std::size_t start = prev == AnsiString::npos ? 0 : prev + 2;
    const std::size_t lineLength = body - start;
    return lineLength == 3 || (lineLength > 3 && reply[start + 3] == ' ');
}

} // namespace

TSmtp::TSmtp(const AnsiString& server, const WideString& account, const WideString& password, bool implicitSsl,
             bool useTls, std::uint16_t port, const TNetSetup& setup)
    : setup_(setup), server_(server) {
    const bool credentials = !account.empty() || !password.empty();
    // Example: with port 0, no implicit SSL, TLS asked and only a password given, credentials is
    // true and the port is 587. The same call without any credentials falls through to 25.
    port_ = port != 0 ? port : implicitSsl ? 465 : (useTls && credentials) ? 587 : 25;

    std::string why;
    // Every early return here leaves greeted_ false, so the destructor sends nothing and only
    // closes the connection.
    switch (stream_.Connect(server, port_, setup_, why)) {
    case TNetStream::TConnect::NotFound:
        Fail(u"Server not found (" + Wide(why) + u")");
        return;
    case TNetStream::TConnect::NoConnection:
        Fail(u"No connection to server");
        return;
    case TNetStream::TConnect::Ok:
        break;
    }
    // With implicit SSL the handshake comes before the server's greeting, because the whole
    // session on that port runs under TLS.
    if (implicitSsl && !stream_.StartTls(server, setup_, why)) {
        Fail(u"SSL failed");
        return;
    }
    const AnsiString helloName = HelloName(setup_, stream_.Socket());
    // The 220 greeting must be read before EHLO. A time-out, an over-long reply or any other code
    // ends the session.
    if (!ReceiveReply() || reply_.compare(0, 3, "220") != 0 || !Greet(helloName)) {
        Fail(u"HELO failed (" + FirstReplyLine() + u")");
        return;
    }
    // greeted_ is what later allows the destructor to send RSET and QUIT.
    greeted_ = true;

    const AnsiString hasAuth = "250 AUTH";
    // These flags are read from the first greeting's reply. After a HELO fallback the reply lists
    // no extensions, so neither flag can become true.
    offersStartTls_ = !implicitSsl && (PosTextA("250-STARTTLS\r\n", reply_) > 0 || PosTextA("250 STARTTLS\r\n", reply_) > 0);
    const bool listsAuth = PosStrA("250-AUTH", reply_) > 0 || PosStrA(hasAuth, reply_) > 0;
    // STARTTLS is used unasked when an account is given but the plain session lists no AUTH,
    // because the server may list it only under TLS.
    const bool useStartTls = offersStartTls_ && (useTls || (!account.empty() && !listsAuth));
    // Credentials never go out in clear when TLS was asked for: a server (or someone in between)
    // that does not offer STARTTLS ends the session here.
    if (useTls && !implicitSsl && !offersStartTls_ && credentials) {
        Fail(u"TLS failed");
        return;
    }
    if (useStartTls) {
        // After STARTTLS a second greeting is sent, and its reply replaces reply_, so the AUTH
        // check below reads what the server offers under TLS.
        if (!Command("STARTTLS", "220") || !stream_.StartTls(server, setup_, why)) {
            Fail(u"TLS failed");
            return;
        }
        if (!Greet(helloName)) {
            Fail(u"2nd HELO failed (" + FirstReplyLine() + u")");
            return;
        }
    }
    // From here a message can go out even without authentication; only a failed AUTH LOGIN clears
    // maySend_ again.
    sessionReady_ = true;
    maySend_ = true;

    // Turning '-' and '=' into blanks lets one search for "\r\n250 AUTH" match a continuation line
    // or the last line, and splits "AUTH=" forms into words. Example: "250-AUTH=PLAIN LOGIN"
    // becomes "250 AUTH PLAIN LOGIN", and the blank appended below lets " LOGIN " match even the
    // last mechanism.
    AnsiString ehlo = reply_;
    std::replace(ehlo.begin(), ehlo.end(), '-', ' ');
    std::replace(ehlo.begin(), ehlo.end(), '=', ' ');
    const int authAt = PosTextA("\r\n" + hasAuth, ehlo);
    if (authAt == 0) return;
    // authAt + 1 is taken as the first character after the matched CR LF, and the line runs to the
    // next CR LF.
    const std::size_t lineStart = static_cast<std::size_t>(authAt) + 1;
    const std::size_t lineEnd = ehlo.find("\r\n", lineStart);
    const AnsiString authLine = UpperA(ehlo.substr(lineStart, lineEnd - lineStart)) + " ";
    offersAuthLogin_ = authLine.find(" LOGIN ") != AnsiString::npos;
    // Without LOGIN among the mechanisms, or without credentials, the session stays ready but
    // unauthenticated.
    if (!offersAuthLogin_ || !credentials) return;
    const AnsiString user = WideToUtf8(account);
    const AnsiString pass = WideToUtf8(password);
    // The user name and the password each go as base64 of their UTF-8 bytes. The chain stops at
    // the first unexpected code, and the error then quotes that reply.
    maySend_ = Command("AUTH LOGIN", "334") && Command(Base64EncodeStr(user), "334") &&
               Command(Base64EncodeStr(pass), "235");
    loggedIn_ = maySend_;
    if (!maySend_) Fail(u"Authentication failed (" + FirstReplyLine() + u")");
}

TSmtp::~TSmtp() {
    // Dropping pending_ keeps half-built message text from going out ahead of the next command. An
    // open DATA section is ended with "." first, so that RSET and QUIT are read as commands rather
    // than as message text.
    if (!stream_.Broken() && greeted_) {
        pending_.clear();
        if (messageBegun_ && !messageFinished_) Command("\r\n.", "250");
        if (!quitSent_) {
            Command("RSET", "250");
            Command("QUIT", "221");
        }
    }
    // These two calls run in every case, including after a failed or abandoned session.
    stream_.CloseTls();
    stream_.Close();
}

void TSmtp::Fail(const WideString& text) {
    // Only the first failure is kept, so a later failing command cannot hide the original reason.
    if (error_.empty()) error_ = text;
    maySend_ = false;
}

WideString TSmtp::FirstReplyLine() const {
    // The server's text is cut to its first line and to 200 bytes, and its control characters are
    // stripped, before it goes into an error message.
    AnsiString line = reply_.substr(0, reply_.find("\r\n"));
    if (line.size() > 200) line.resize(200);
    return TrimCopyW(StripControlChars(Utf8ToWide(line)));
}

bool TSmtp::FlushPending() {
    if (pending_.empty()) return true;
    // Each wait is limited to ReadTimeoutMs, and the whole write to ReplyDeadlineMs from now.
    // pending_ is emptied even when the write fails, after which the stream is broken.
    const bool ok = stream_.Write(pending_.data(), pending_.size(), setup_.ReadTimeoutMs,
                                  TNetDeadline::In(setup_.ReplyDeadlineMs));
    pending_.clear();
    return ok;
}

bool TSmtp::SendRaw(const AnsiString& text) {
    // Text collects into pieces of at most pieceSize_ bytes, each one write (one TLS record).
    std::size_t done = 0;
    while (done < text.size()) {
        // Example with 1,024-byte pieces: with 1,000 bytes pending, 100 more give take 24, a full
        // piece is written, and 76 bytes stay in pending_. A partial piece is not written here.
        const std::size_t room = pieceSize_ - pending_.size();
        const std::size_t take = std::min(room, text.size() - done);
        pending_.append(text, done, take);
        done += take;
        if (pending_.size() == pieceSize_ && !FlushPending()) return false;
    }
    // True only means nothing has failed so far; bytes may still wait in pending_.
    return !stream_.Broken();
}

bool TSmtp::ReceiveReply() {
    // The flush must come first, or the command just queued would never leave and the wait would
    // run into its time-out.
    reply_.clear();
    if (!FlushPending()) return false;
    const TNetDeadline deadline = TNetDeadline::In(setup_.ReplyDeadlineMs);
    char buffer[4096];
    while (!ReplyComplete(reply_)) {
        // ReplyCap limits the whole reply. When the cap is reached the rest stays unread, so the
        // stream is abandoned, since later replies would no longer match their commands.
        const std::size_t room = setup_.ReplyCap > reply_.size() ? setup_.ReplyCap - reply_.size() : 0;
        if (room == 0) {
            stream_.Abandon();
            return false;
        }
        // A single deadline covers every read of this reply, while each separate wait is limited
        // to ReadTimeoutMs.
        const long n = stream_.Read(buffer, std::min(room, sizeof buffer), setup_.ReadTimeoutMs, deadline);
        if (n <= 0) return false;
        reply_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool TSmtp::Command(const AnsiString& text, const char* expected) {
    // A broken stream fails every command at once, without sending anything.
    if (stream_.Broken()) return false;
    if (!SendRaw(text + "\r\n")) return false;
    // Only the first three characters are compared, so a multi-line reply is judged by its first
    // line's code.
    return ReceiveReply() && reply_.compare(0, 3, expected) == 0;
}

bool TSmtp::Greet(const AnsiString& helloName) {
    // HELO is tried only when EHLO got another code and the connection still works.
    return Command("EHLO " + helloName, "250") || (!stream_.Broken() && Command("HELO " + helloName, "250"));
}

bool TSmtp::SendMessageHead(const WideString& from, const WideString& recipients, const WideString& subject,
                            const WideString& body, const WideString& replyTo) {
    if (!maySend_) return false;
    WideString list = recipients;
    const int count = CountMailAddresses(list);
    const WideString first = MailAddressAt(list, 1);
    // A blank sender becomes the first recipient, who is also the To header.
    const WideString sender = TrimCopyW(from).empty() ? first : from;
    if (!Command("MAIL FROM:" + EncodeMailAddress(sender, false), "250")) return false;
    int accepted = 0;
    for (int i = 1; i <= count; ++i) {
        const WideString to = MailAddressAt(list, i);
        if (to.empty()) continue;
        // A rejected recipient is skipped rather than fatal; only a broken connection ends the
        // loop.
        if (Command("RCPT TO:" + EncodeMailAddress(to, false), "250")) ++accepted;
        if (stream_.Broken()) return false;
    }
    // DATA is sent only if at least one recipient was accepted. messageBegun_ is set after the
    // 354, so the destructor ends a data section only when the server is actually in one.
    if (accepted == 0 || !Command("DATA", "354")) return false;
    messageBegun_ = true;

    TMailHead head;
    head.To = first;
    head.From = sender;
    head.ReplyTo = replyTo;
    head.Subject = subject;
    head.Date = FormatMailDate(std::time(nullptr));
    head.MessageId = MakeMessageId(CurrentFileTime());
    head.Body = MakeMailBody(body);
    // Dot-stuffing keeps a line that starts with "." from being taken as the end of the data.
    return SendRaw(DotStuffLines(MailMessageHead(head)));
}

bool TSmtp::SendAttachment(int fd, std::uint64_t size, IProgressAlert* progress, const WideString& displayName) {
    if (!maySend_ || !messageBegun_ || messageFinished_) return false;
    // The file is rewound because in direct delivery the same descriptor is sent once per
    // recipient.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    if (!SendRaw(AttachmentPartHead(displayName, MimeTypeForFile(displayName)))) return false;
    std::uint64_t done = 0;
    char block[AttachmentBlock];
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(AttachmentBlock, size - done));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(fd, block + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A short block means the read reached end of file or failed before size bytes.
        if (got < want) {
            // The file shrank or failed: end the line and give up this attachment.
            SendRaw("\r\n");
            return false;
        }
        if (!SendRaw(Base64EncodeBuf(block, static_cast<int>(got)) + "\r\n")) return false;
        done += got;
        // Example: for a 1,000-byte file the first block brings progress to 255. This line runs
        // only while done < size, so size is never zero here.
        if (progress != nullptr) progress->SetProgress(static_cast<int>(done * 1000 / size));
    }
    if (progress != nullptr) progress->NextPhase();
    return !stream_.Broken();
}

bool TSmtp::FinishMessage() {
    if (!maySend_ || !messageBegun_) return false;
    // "\r\n." plus the CR LF that Command appends forms the end-of-data line, and 250 means the
    // server accepted the message.
    if (!SendRaw(MailClosingBoundary()) || !Command("\r\n.", "250")) return false;
    messageFinished_ = true;
    // quitSent_ stops the destructor from repeating RSET and QUIT. QUIT's answer is ignored
    // because the message has already been accepted.
    quitSent_ = true;
    Command("QUIT", "221");
    return true;
}

bool SendMailViaServer(const WideString& recipients, const TOpenAttachments& files, TSmtpJob& job,
                       const TNetSetup& setup) {
    AnsiString server = job.Server;
    if (server.empty()) {
        // The lookup's progress phase is advanced only when a lookup actually ran.
        server = LookupMailServers(WideToUtf8(recipients), setup);
        if (job.Progress != nullptr) job.Progress->NextPhase();
    }
    // A failed setup still lets the calls below run; they return false at once, and the error text
    // comes from the client.
    TSmtp smtp(server, job.Account, job.Password, job.ImplicitSsl, job.UseTls, job.Port, setup);
    if (job.Progress != nullptr) job.Progress->NextPhase();
    const WideString from = TrimCopyW(job.From).empty() ? MailAddressAt(recipients, 1) : job.From;
    bool ok = smtp.SendMessageHead(from, recipients, job.Subject, job.Body, job.ReplyTo);
    if (job.Progress != nullptr) job.Progress->NextPhase();
    // Handles, Sizes and Names share one index. A file that did not open keeps its slot, so its
    // name stays aligned, but it is skipped.
    for (std::size_t i = 0; ok && i < files.Handles.size(); ++i) {
        if (files.Handles[i] < 0) continue;
        const WideString name = i < job.Names.size() ? job.Names[i] : WideString();
        ok = smtp.SendAttachment(files.Handles[i], files.Sizes[i], job.Progress, name);
    }
    ok = ok && smtp.FinishMessage();
    // A refusal such as no accepted recipient leaves no error text in the client, hence the
    // general fallback.
    if (!ok) job.Error = smtp.ErrorText().empty() ? WideString(u"Sending the message failed") : smtp.ErrorText();
    return ok;
}

bool SendMailViaSmtp(IProgressAlert* progress, const TSendTexts& texts, const TSmtpSend& send, const TNetSetup& setup) {
    const bool direct = send.Server.empty();
    TOpenAttachments files = OpenAttachmentHandles(progress, texts, send.Files, direct, true);
    if (!files.Ok) return false;
    // A send on the GUI thread keeps its alert painted while the server is slow to answer.
    TNetWaitPump pump(progress != nullptr ? std::function<void()>([progress] { progress->PumpMessages(); }) : nullptr);
    TSmtpJob job;
    job.Account = send.Account;
    job.Password = send.Password;
    job.ImplicitSsl = send.ImplicitSsl;
    job.UseTls = send.UseTls;
    job.From = send.From;
    job.ReplyTo = send.ReplyTo;
    job.Subject = send.Subject;
    job.Body = send.Body;
    job.Names = send.Names;
    job.Progress = progress;
    bool sent = false;
    if (!direct) {
        job.Server = send.Server;
        job.Port = send.Port;
        sent = SendMailViaServer(send.Recipients, files, job, setup);
    } else {
        WideString list = send.Recipients;
        const int count = CountMailAddresses(list);
        // Each recipient after the first gets its own run of phases: lookup, connection, message,
        // one per opened attachment, and final. This matches the 4 + Opened added to files.Phases.
        if (progress != nullptr) {
            for (int i = 2; i <= count; ++i) {
                files.Phases += 4 + files.Opened;
                progress->AddPhase(texts.MxLookMsg, 500);
                progress->AddPhase(texts.ConnMsg, 5000);
                progress->AddPhase(texts.SendMailMsg, 100);
                for (std::size_t f = 0; f < files.Handles.size(); ++f) {
                    if (files.Handles[f] >= 0) progress->AddPhase(texts.SendAttMsg, files.Sizes[f] / 16);
                }
                progress->AddPhase(texts.SendFinalMsg, 1000);
            }
        }
        // Every recipient's server is reached on DirectSmtpPort, while the send's credentials and
        // TLS choices still apply.
        job.Port = setup.DirectSmtpPort;
        for (int i = 1; i <= count; ++i) {
            const WideString recipient = MailAddressAt(list, i);
            if (recipient.empty()) continue;
            // Clearing Server makes SendMailViaServer look up this recipient's own mail server.
            job.Server.clear();
            // One accepted delivery is enough for the whole send to count as sent.
            if (SendMailViaServer(recipient, files, job, setup)) sent = true;
            if (progress != nullptr) progress->SetCurrentPhase(5 * i + 1);
        }
    }
    // The alert is set to the last phase whatever the outcome.
    if (progress != nullptr) progress->SetCurrentPhase(files.Phases - 1);
    CloseAttachmentHandles(files);
    return sent;
}

} // namespace txdv::vel
