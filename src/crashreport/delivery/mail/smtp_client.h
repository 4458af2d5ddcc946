#pragma once
// One bug-report mail over SMTP: connect, greet, TLS (implicit or STARTTLS, always verified),
// AUTH LOGIN, then the MIME message streamed from the open attachment files. SendMailViaServer
// drives one client for one server, SendMailViaSmtp delivers to a configured server or to each
// recipient's own mail server.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/delivery/mail/net_stream.h"

namespace txdv::vel {

class TSmtp {
public:
    // Connects to server (host name or address literal) and greets it; port 0 chooses 465 for
    // implicit SSL, 587 when TLS is asked with an account or password, else 25. Afterwards MaySend
    // tells whether the session can carry a message and ErrorText why not: "Server not found (...)",
    // "No connection to server", "SSL failed", "HELO failed (...)", "TLS failed", "2nd HELO failed
    // (...)" or "Authentication failed (...)". With TLS asked and credentials given, a server that
    // does not offer STARTTLS fails with "TLS failed" before any credential is sent.
    TSmtp(const AnsiString& server, const WideString& account, const WideString& password, bool implicitSsl,
          bool useTls, std::uint16_t port, const TNetSetup& setup = GetNetSetup());
    // Ends an unfinished message ("." and RSET) and the session (QUIT), sends the TLS close
    // notification and closes; nothing is sent once the connection has failed.
    ~TSmtp();
    TSmtp(const TSmtp&) = delete;
    TSmtp& operator=(const TSmtp&) = delete;

    // MAIL FROM, one RCPT TO per comma-separated recipient (at least one must be accepted), DATA,
    // the headers (To = the first recipient) and the text part. An empty sender becomes the first
    // recipient.
    bool SendMessageHead(const WideString& from, const WideString& recipients, const WideString& subject,
                         const WideString& body, const WideString& replyTo);
    // One base64 attachment part read from fd: blocks of 255 bytes, each one line of 340
    // characters; exactly size bytes must be read. progress (may be null) goes 0..1000 over the
    // file and then to its next phase.
    bool SendAttachment(int fd, std::uint64_t size, IProgressAlert* progress, const WideString& displayName);
    // The closing boundary, the end of the data, QUIT.
    bool FinishMessage();

    bool MaySend() const { return maySend_; }
    const WideString& ErrorText() const { return error_; }
    std::uint16_t Port() const { return port_; }
    bool TlsActive() const { return stream_.TlsActive(); }
    bool LoggedIn() const { return loggedIn_; }
    // Text goes out in pieces of at most this many bytes (1,024 to start with).
    void SetPieceSize(std::size_t bytes) { pieceSize_ = bytes == 0 ? 1024 : bytes; }

private:
    bool SendRaw(const AnsiString& text);
    bool FlushPending();
    bool ReceiveReply();
    bool Command(const AnsiString& text, const char* expected);
    bool Greet(const AnsiString& helloName);
    void Fail(const WideString& text);
    WideString FirstReplyLine() const;

    TNetSetup setup_;
    AnsiString server_;
    TNetStream stream_;
    std::uint16_t port_ = 0;
    std::size_t pieceSize_ = 1024;
    AnsiString pending_; // text not yet sent, at most one piece
    AnsiString reply_;
    bool greeted_ = false;
    bool offersStartTls_ = false;
    bool sessionReady_ = false;
    bool offersAuthLogin_ = false;
    bool maySend_ = false;
    bool messageBegun_ = false;
    bool messageFinished_ = false;
    bool quitSent_ = false;
    bool loggedIn_ = false;
    WideString error_;
};

// One server's share of a send.
struct TSmtpJob {
    AnsiString Server; // empty: the first mail server of the recipient's domain
    WideString Account;
    WideString Password;
    bool ImplicitSsl = false;
    bool UseTls = false;
    std::uint16_t Port = 0;
    WideString From;
    WideString ReplyTo;
    WideString Subject;
    WideString Body;
    std::vector<WideString> Names; // send-as names of the attachments
    IProgressAlert* Progress = nullptr;
    // Text of the last failure, for the log of the caller.
    WideString Error;
};

// One message to recipients through one server (looked up first when the job has none); the
// attachments whose files opened are sent in order. True when the server accepted the message.
bool SendMailViaServer(const WideString& recipients, const TOpenAttachments& files, TSmtpJob& job,
                       const TNetSetup& setup = GetNetSetup());

struct TSmtpSend {
    WideString Recipients;
    AnsiString Server; // empty: direct delivery to each recipient's mail server on DirectSmtpPort
    WideString From;
    WideString ReplyTo;
    WideString Subject;
    WideString Body;
    std::vector<WideString> Files;
    std::vector<WideString> Names;
    std::uint16_t Port = 0;
    bool ImplicitSsl = false;
    bool UseTls = false;
    WideString Account;
    WideString Password;
};

// Opens the attachments (nothing is sent when none of a non-empty list opens), then sends through
// the configured server, or to each recipient's own mail server with a fresh set of progress
// phases per recipient after the first. True when the configured server, or at least one
// recipient's server, accepted the message.
bool SendMailViaSmtp(IProgressAlert* progress, const TSendTexts& texts, const TSmtpSend& send,
                     const TNetSetup& setup = GetNetSetup());

} // namespace txdv::vel
