/*
 * Tests attachment preparation: the content type chosen from a file name, the bundling of files
 * that share a zip name into archives in the temporary folder, and the opening of prepared files
 * with their sizes and progress phases. Real files in temporary directories are used. The finished
 * archive is checked with unzip and with a Python zipfile script, and CloseAttachmentHandles is
 * checked to release the descriptors it was given.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crashreport/delivery/mail/mail_attachments.h"
#include "crashreport/foundation/text/texts.h"
#include "crashreport/delivery/mail_test_support.h"

namespace txdv::vel {
namespace {

using mailtest::RecordingProgress;
using mailtest::TempDir;
using testkit::Quote;


// Turns a test path into the wide string the mail code takes.
WideString W(const testkit::fs::path& p) { return Utf8ToWide(p.string()); }

TEST(MailAttachments, ContentTypesByExtension) {
    const std::pair<WideString, AnsiString> cases[] = {
        {u"report.txt", "text/plain"},       {u"BUGREPORT.MBR", "text/plain"},   {u"settings.Ini", "text/plain"},
        {u"shot.jpg", "image/jpeg"},         {u"shot.JPEG", "image/jpeg"},       {u"screenShot.png", "image/png"},
        {u"all.zip", "application/zip"},     {u"data.bin", "application/octet-stream"},
        {u"noextension", "application/octet-stream"}, {u"dir.txt/file", "application/octet-stream"},
    };
    // Matching ignores case, and a dot in a directory name does not count, as 'dir.txt/file'
    // shows.
    for (const auto& [name, type] : cases) EXPECT_EQ(MimeTypeForFile(name), type) << WideToUtf8(name);
}

TEST(MailAttachments, ZipGroupsGoIntoThePrivateFolderUnderSafeNames) {
    TempDir source, temp;
    testkit::WriteFile(source / "a.txt", "first file");
    testkit::WriteFile(source / "b.bin", std::string(300, 'x'));
    testkit::WriteFile(source / "c.png", "png");
    testkit::WriteFile(source / "d.txt", "fourth");
    // The fourth entry's zip name matches the first up to case, so both go into one archive under
    // the spelling seen first. The missing file is skipped. The '../' parts of 'second.bin' and
    // 'evil.zip' are stripped to their last component.
    const std::vector<TMailAttachment> list = {
        {W(source / "a.txt"), u"first.txt", u"Bundle.zip", u"First"},
        {W(source / "c.png"), u"screenShot.png", u"", u"ScreenShot"},
        {W(source / "missing.txt"), u"missing.txt", u"", u"Missing"},
        {W(source / "b.bin"), u"../second.bin", u"bundle.ZIP", u"Second"},
        {W(source / "d.txt"), u"d.txt", u"../../evil.zip", u"Evil"},
    };
    TAttachmentEnv env;
    env.TempFolder = temp.Path.string() + "/";
    TPrepareSettings settings;
    settings.MailAsSmtpClient = true;
    const TPreparedAttachments out = PrepareAttachments(settings, list, true, false, env);
    ASSERT_NE(out.Progress, nullptr);
    // A file with no zip name is passed on from where it lies; each archive lives in the temporary
    // folder, and its field name becomes the archive name.
    const std::vector<WideString> files = {W(temp / "Bundle.zip"), W(source / "c.png"), W(temp / "evil.zip")};
    EXPECT_EQ(out.Files, files);
    EXPECT_EQ(out.SendAs, (std::vector<WideString>{u"Bundle.zip", u"screenShot.png", u"evil.zip"}));
    EXPECT_EQ(out.Fields, (std::vector<WideString>{u"Bundle.zip", u"ScreenShot", u"evil.zip"}));
    // The stripped name keeps evil.zip inside the temporary folder rather than its parent.
    EXPECT_FALSE(testkit::fs::exists(temp.Path.parent_path() / "evil.zip"));

    // unzip -t checks the archive's integrity; the Python script then prints each entry name with
    // its bytes, which confirms the stripped names and the 300-byte content.
    const auto unzip = testkit::Run("unzip -t " + Quote((temp / "Bundle.zip").string()));
    EXPECT_EQ(unzip.Status, 0) << unzip.Output;
    const std::string python = "/usr/bin/python3 -c " +
                                Quote("import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "print([(n, z.read(n)) for n in z.namelist()])") +
                                " " + Quote((temp / "Bundle.zip").string());
    const auto entries = testkit::Run(python);
    EXPECT_EQ(entries.Output, "[('first.txt', b'first file'), ('second.bin', b'" + std::string(300, 'x') + "')]\n")
        << entries.Output;
}

TEST(MailAttachments, OpenedFilesAndTheirPhases) {
    TempDir dir;
    testkit::WriteFile(dir / "empty.txt", "");
    testkit::WriteFile(dir / "block.bin", std::string(255, 'b'));
    testkit::WriteFile(dir / "big.bin", std::string(4096, 'g'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Regular files are opened, even the empty one. The missing path, the FIFO and the directory
    // are not opened and report size 0.
    const std::vector<WideString> files = {W(dir / "empty.txt"), W(dir / "missing"), W(dir / "block.bin"),
                                           W(dir / "fifo"), W(dir.Path), W(dir / "big.bin")};
    RecordingProgress progress;
    const TSendTexts texts;
    TOpenAttachments open = OpenAttachmentHandles(&progress, texts, files, true, true);
    EXPECT_TRUE(open.Ok);
    EXPECT_EQ(open.Opened, 3);
    EXPECT_EQ(open.Sizes, (std::vector<std::uint64_t>{0, 0, 255, 0, 0, 4096}));
    const std::vector<bool> opened = {true, false, true, false, false, true};
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(open.Handles[i] >= 0, opened[i]) << i;
    // Fixed weights cover preparation, MX lookup, connection and mail, and the final phase weighs
    // 1000. Each opened file adds a phase weighted by its size divided by 16, rounded down: 0
    // gives 0, 255 gives 15 and 4096 gives 256.
    const std::vector<std::pair<WideString, std::uint64_t>> phases = {
        {texts.PrepAttMsg, 500}, {texts.MxLookMsg, 500},  {texts.ConnMsg, 500},       {texts.SendMailMsg, 100},
        {texts.SendAttMsg, 0},   {texts.SendAttMsg, 15}, {texts.SendAttMsg, 256}, {texts.SendFinalMsg, 1000}};
    EXPECT_EQ(progress.Phases, phases);
    EXPECT_EQ(open.Phases, 8);
    EXPECT_EQ(progress.Current, 1);
    const int fd = open.Handles[0];
    CloseAttachmentHandles(open);
    // fcntl failing on the first handle's descriptor shows that CloseAttachmentHandles closed it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    // Without SMTP the connection phase weighs 5000; nothing opened of a non-empty list fails.
    TOpenAttachments none = OpenAttachmentHandles(&progress, texts, {W(dir / "missing")}, false, false);
    EXPECT_FALSE(none.Ok);
    EXPECT_EQ(progress.Phases[1], std::make_pair(texts.ConnMsg, std::uint64_t{5000}));
    // A null progress with an empty list still succeeds; only a non-empty list with nothing opened
    // fails.
    EXPECT_TRUE(OpenAttachmentHandles(nullptr, texts, {}, false, false).Ok);
}

} // namespace
} // namespace txdv::vel
