// The form streams of the tests against an outside reader and writer: the class library's own
// converter (Free Pascal's ObjectBinaryToText and ObjectTextToBinary, scripts/tpf0conv.pas).
#include <gtest/gtest.h>

#include "crashreport/delivery/assistant_fixtures.h"
#include "crashreport/delivery/assistant/tpf0_reader.h"
#include "crashreport/foundation/vel_test_support.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {
namespace {

using namespace testkit;

// Builds the converter into a fresh temporary folder for each test and runs it on files in that
// same folder. Every test here needs a Free Pascal compiler.
class Tpf0Outside : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips instead of failing when fpc is not on the path.
        if (testkit::Run("command -v fpc").Status != 0) GTEST_SKIP() << "Free Pascal (fp-compiler) is not installed";
        // -FU sends the compiler's unit output into Dir and -o places the tool there, so the build
        // writes nothing outside the temporary folder. A failed build stops the test and shows the
        // compiler output.
        const CommandResult built = testkit::Run("fpc -O1 -FU" + Quote(Dir.Path.string()) + " -o" + Quote(Tool()) + " " +
                                        Quote(std::string(TXDV_SCRIPTS_DIR) + "/tpf0conv.pas"));
        ASSERT_EQ(built.Status, 0) << built.Output;
    }
    std::string Tool() const { return (Dir / "tpf0conv").string(); }
    // Writes the input to "in", runs the tool with the given mode ("totext" or "tobinary") and
    // returns the content of "out". A nonzero exit is reported, but the test goes on and "out" is
    // read anyway.
    std::string Convert(const std::string& how, const std::string& input) {
        WriteFile(Dir / "in", input);
        const CommandResult r = testkit::Run(Quote(Tool()) + " " + how + " " + Quote((Dir / "in").string()) + " " +
                                    Quote((Dir / "out").string()));
        EXPECT_EQ(r.Status, 0) << r.Output;
        return ReadFile(Dir / "out");
    }
    TempDir Dir;
};

TEST_F(Tpf0Outside, FixturesAreGenuineFormStreams) {
    const std::pair<Tpf0Object, const char*> pages[] = {{ContactPageObject(), "contactform.tpf0"},
                                                        {ScreenshotPageObject(), "scrshotform.tpf0"},
                                                        {MessagePageObject(), "messageform.tpf0"}};
    // For each page there are three checks. The checked-in file must equal the builder's stream.
    // The text form must contain the expected "object Name: Class" header. Converting that text
    // back must give the same bytes.
    for (const auto& [object, file] : pages) {
        const std::string stream = object.Stream();
        // The files the programs carry as resources are these streams.
        EXPECT_EQ(ReadFile(std::string(TXDV_FIXTURES_DIR) + "/assistant/" + file), stream) << file;
        const std::string text = Convert("totext", stream);
        EXPECT_NE(text.find("object " + object.Name + ": " + object.Class), std::string::npos) << text;
        EXPECT_EQ(Convert("tobinary", text), stream) << text;
    }
    // The screenshot page's text is also checked line by line, including indentation: two spaces
    // for page properties and four for a child's. This pins both the nesting and the value forms
    // (identifier, integer, boolean).
    const std::string text = Convert("totext", ScreenshotPageObject().Stream());
    for (const char* line : {"  OnAction = velExcept.HandleScreenshotForm\n", "  Timer = 500\n", "    Clickable = True\n",
                             "  object ScrShotImg: TNVImage\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

TEST_F(Tpf0Outside, StreamsTheLibraryWritesAreRead) {
    // The text is written by hand so that the library's writer picks the binary value types
    // itself. The quoted string mixes #-coded characters beyond Latin-1, -2 and -100000 need
    // different integer widths, and the 300-character text is longer than a short string allows.
    const std::string stream = Convert("tobinary",
                                       "object Page: TVEPage\n"
                                       "  Message = 'J'#252'rgen '#26085' '#8364\n"
                                       "  Timer = 500\n"
                                       "  Small = -2\n"
                                       "  Large = -100000\n"
                                       "  OnAction = velExcept.HandleContactForm\n"
                                       "  object Edit: TNVEdit\n"
                                       "    Valid = False\n"
                                       "    Optional = True\n"
                                       "    Text = '" + std::string(300, 'x') + "'\n"
                                       "  end\n"
                                       "end\n");
    // Records objects as "name:class" and properties as "name=value". EndObject is not overridden,
    // so object ends leave no entry.
    struct Sink final : ITpf0Sink {
        void BeginObject(const WideString& cls, const WideString& name, int) override { Seen.push_back(name + u":" + cls); }
        void Property(const WideString& name, const WideString& value) override { Seen.push_back(name + u"=" + value); }
        std::vector<WideString> Seen;
    } sink;
    ASSERT_TRUE(ReadTpf0(stream, sink).Ok());
    // Booleans come back as "0" and "1", integers of every width as plain decimal text, and the
    // identifier exactly as written.
    const std::vector<WideString> expected = {
        u"Page:TVEPage", u"Message=J\u00fcrgen \u65e5 \u20ac", u"Timer=500", u"Small=-2", u"Large=-100000",
        u"OnAction=velExcept.HandleContactForm", u"Edit:TNVEdit", u"Valid=0", u"Optional=1",
        u"Text=" + WideString(300, u'x')};
    EXPECT_EQ(sink.Seen, expected);
}

} // namespace
} // namespace txdv::vel
