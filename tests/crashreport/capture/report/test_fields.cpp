/*
 * Tests the field and attachment lists that settings objects hold and publish. The tests cover
 * direct edits, lookups and duplicates, and publishing into a linked settings object as the
 * "AddFields" and "AddAttachs" texts. A linked exception object must be locked around each
 * operation and told of changes only after the lock is released. The last test replays random runs
 * from a Python model and compares every state, answer and published text line by line. A fields
 * list made directly ignores additions until Accept is called, which is why the tests make lists
 * through Accepting.
 */
#include <future>
#include <thread>

#include "crashreport/capture/settings_test_support.h"

namespace txdv::vel {
namespace {

using namespace testkit;

class VelFields : public SettingsFixture {};

// Casts to the concrete TIVEFields to read the whole list at once, so it may only be given lists
// that are TIVEFields underneath; ItemsOf has the same rule for TIVEAttachments.
std::vector<TField> FieldsOf(const TIntf<IVEFields>& f) { return static_cast<TIVEFields*>(f.get())->Fields(); }
std::vector<TAttachment> ItemsOf(const TIntf<IVEAttachments>& a) { return static_cast<TIVEAttachments*>(a.get())->Items(); }

// A list with neither an exception link nor a settings link (the two nulls), switched to accept
// additions; LookupsAndAcceptingAndDuplicates shows that a list before Accept drops SetValueOf and
// InsertField.
TIntf<TIVEFields> Accepting() {
    auto f = MakeIntf<TIVEFields>(nullptr, nullptr);
    f->Accept();
    return f;
}

TEST_F(VelFields, FieldOperations) {
    using Fields = std::vector<TField>;
    // The add index is where AddField puts a new field. The loop fills each list with AddField
    // before SetAddIndex, and the expected lists keep that order, so a fresh list appends.
    // Inserting or deleting before the index shifts it: with index 2, inserting at 1 gives 3 and
    // deleting at 0 gives 1, while deleting at 2 keeps 2.
    struct Case {
        const char* what;
        Fields before;
        int addIndex;
        void (*op)(TIVEFields&);
        Fields after;
        int addIndexAfter;
    };
    const Fields abc = {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}};
    // In "moving down counts the gap", InsertField(2, "a") on a,b,c gives b,a,c, not b,c,a: the
    // target is counted in the list before "a" leaves, so removing "a" first pulls the target down
    // to 1.
    const Case cases[] = {
        {"blanks only remove the field", abc, 0, [](TIVEFields& f) { f.SetValueOf(u"B", u" \t\r\n"); },
         {{u"a", u"1"}, {u"c", u"3"}}, 0},
        {"content is trimmed, a new name goes to the end", abc, 0, [](TIVEFields& f) { f.SetValueOf(u"d", u"  4 "); },
         {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}, {u"d", u"4"}}, 0},
        {"a present name takes the new spelling and content", abc, 0, [](TIVEFields& f) { f.SetValueOf(u"B", u"2"); },
         {{u"a", u"1"}, {u"B", u"2"}, {u"c", u"3"}}, 0},
        {"add index 3: the new field goes to position 3", {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}, {u"e", u"5"}}, 3,
         [](TIVEFields& f) { f.AddField(u"d", u"4"); },
         {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}, {u"d", u"4"}, {u"e", u"5"}}, 4},
        {"inserting a present name moves it", abc, 0, [](TIVEFields& f) { f.InsertField(3, u"A", u"x"); },
         {{u"b", u"2"}, {u"c", u"3"}, {u"A", u"x"}}, 0},
        {"also when it is the first field and goes first", abc, 0, [](TIVEFields& f) { f.InsertField(0, u"a", u"y"); },
         {{u"a", u"y"}, {u"b", u"2"}, {u"c", u"3"}}, 0},
        {"moving down counts the gap it leaves", abc, 0, [](TIVEFields& f) { f.InsertField(2, u"a", u"1"); },
         {{u"b", u"2"}, {u"a", u"1"}, {u"c", u"3"}}, 0},
        {"an index out of range is clamped", abc, 0, [](TIVEFields& f) { f.InsertField(-5, u"z", u"0"); },
         {{u"z", u"0"}, {u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}, 0},
        {"an empty content inserts nothing", abc, 0, [](TIVEFields& f) { f.InsertField(0, u"z", u" "); }, abc, 0},
        {"inserting before the add index moves it", abc, 2, [](TIVEFields& f) { f.InsertField(1, u"z", u"0"); },
         {{u"a", u"1"}, {u"z", u"0"}, {u"b", u"2"}, {u"c", u"3"}}, 3},
        {"deleting before the add index moves it back", abc, 2, [](TIVEFields& f) { f.DeleteAt(0); },
         {{u"b", u"2"}, {u"c", u"3"}}, 1},
        {"deleting at the add index keeps it", abc, 2, [](TIVEFields& f) { f.DeleteAt(2); }, {{u"a", u"1"}, {u"b", u"2"}}, 2},
        {"deleting out of range does nothing", abc, 0, [](TIVEFields& f) { f.DeleteAt(3); }, abc, 0},
        {"delete by name ignores case", abc, 0, [](TIVEFields& f) { f.DeleteByName(u"C"); }, {{u"a", u"1"}, {u"b", u"2"}}, 0},
        {"rename", abc, 0, [](TIVEFields& f) { f.SetNameAt(1, u"B2"); }, {{u"a", u"1"}, {u"B2", u"2"}, {u"c", u"3"}}, 0},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case's text, since all cases share one loop.
        SCOPED_TRACE(c.what);
        auto f = Accepting();
        for (const auto& field : c.before) f->AddField(field.Name, field.Content);
        f->SetAddIndex(c.addIndex);
        // The case's lambdas capture nothing, so each converts to the plain function pointer the
        // Case struct stores.
        c.op(*f);
        EXPECT_EQ(f->Fields(), c.after);
        EXPECT_EQ(f->AddIndex(), c.addIndexAfter);
    }
}

TEST_F(VelFields, LookupsAndAcceptingAndDuplicates) {
    auto f = MakeIntf<TIVEFields>(nullptr, nullptr);
    f->SetValueOf(u"a", u"1");
    f->InsertField(0, u"a", u"1");
    // Neither the SetValueOf nor the InsertField above took effect, because Accept had not been
    // called yet.
    EXPECT_EQ(f->Count(), 0) << "a new list accepts nothing";
    f->Accept();
    f->AddField(u"\u00C9t\u00E9", u"1");
    f->AddField(u"\u0100", u"2");
    // É and é fold to each other, so "ÉTÉ" finds "Été" at index 0.
    EXPECT_EQ(f->IndexOfName(u"\u00E9T\u00C9"), 0); // Windows-1252 letters fold
    EXPECT_EQ(f->IndexOfName(u"\u0101"), -1);       // letters above 255 do not
    EXPECT_EQ(f->ValueOf(u"missing"), u"");
    EXPECT_EQ(f->NameAt(1), u"\u0100");
    // Any index outside 0..Count-1, above or below, gives the empty text.
    EXPECT_EQ(f->NameAt(2), u"");
    EXPECT_EQ(f->NameAt(-1), u"");
    // The copy is independent: deleting from the original afterwards leaves both fields in the
    // copy.
    const TIntf<IVEFields> copy = f->Duplicate();
    f->DeleteAt(0);
    EXPECT_EQ(FieldsOf(copy), (std::vector<TField>{{u"\u00C9t\u00E9", u"1"}, {u"\u0100", u"2"}}));
    copy->AddField(u"more", u"3");
    // The copy accepts additions without its own Accept call.
    EXPECT_EQ(copy->Count(), 3) << "a duplicate accepts";
    EXPECT_TRUE(copy.As<IVEFieldsEx>());
    // As<> asks the object for another interface: a fields list offers IVEFieldsEx but not
    // IVEAttachments.
    EXPECT_FALSE(copy.As<IVEAttachments>());
}

TEST_F(VelFields, AttachmentOperations) {
    const auto a = NewAttachmentList();
    // An empty file path is dropped, so this call leaves no item in the expected list.
    a->AddFile(u"", u"x", u"", u"");
    a->AddFile(u"/tmp/report/Shot.PNG", u"", u"", u"");
    a->AddFile(u"C:\\logs\\run.log", u"send.txt.gz", u"", u"");
    a->AddFile(u"notes", u"", u"all.zip", u"Field");
    a->AddFile(u"dir.d/file", u"", u"", u"");
    // Missing names are derived. SendAs is the path after its last / or \, so
    // "/tmp/report/Shot.PNG" gives "Shot.PNG" and a dot in "dir.d" is ignored. Field is SendAs
    // without its last extension, so "send.txt.gz" gives "send.txt" and "Shot.PNG" gives "Shot".
    // Explicit values such as "Field" are kept.
    EXPECT_EQ(ItemsOf(a), (std::vector<TAttachment>{{u"/tmp/report/Shot.PNG", u"Shot.PNG", u"", u"Shot"},
                                                    {u"C:\\logs\\run.log", u"send.txt.gz", u"", u"send.txt"},
                                                    {u"notes", u"notes", u"all.zip", u"Field"},
                                                    {u"dir.d/file", u"file", u"", u"file"}}));
    WideString file, sendAs, zip, field;
    EXPECT_TRUE(a->ItemAt(2, file, sendAs, zip, field));
    EXPECT_EQ(zip, u"all.zip");
    // Index 4 is one past the last of the four items, so ItemAt reports false.
    EXPECT_FALSE(a->ItemAt(4, file, sendAs, zip, field));
    EXPECT_FALSE(a->RemoveFile(u"missing"));
    // The match ignores letter case: "NOTES" removes "notes" and reports true.
    EXPECT_TRUE(a->RemoveFile(u"NOTES"));
    const auto copy = a->Duplicate();
    a->RemoveAll();
    EXPECT_EQ(a->Count(), 0);
    // The duplicate keeps the three items left after the removal, although the original was then
    // emptied.
    EXPECT_EQ(copy->Count(), 3);
}

TEST_F(VelFields, ListsPublishIntoTheirSettingsOnlyWhileLinked) {
    // Both list keys start as "keep", so any write into them by a list shows up as a change.
    const std::uintptr_t m = Modules.Add(TStreamBuilder().Ansi("AddFields", "keep").Ansi("AddAttachs", "keep").End());
    Modules.Main = Modules.Own = m;
    auto s = Load(m);
    auto unlinked = Accepting();
    unlinked->AddField(u"x", u"1");
    const auto attachments = NewAttachmentList();
    attachments->AddFile(u"f", u"", u"", u"");
    // Neither the unlinked fields list nor the attachment list from NewAttachmentList wrote
    // anything into s.
    EXPECT_EQ(s->ReadStrProp("AddFields"), u"keep");
    EXPECT_EQ(s->ReadStrProp("AddAttachs"), u"keep");

    // The second argument links this list to s, so every change is published into "AddFields".
    auto fields = MakeIntf<TIVEFields>(nullptr, s.get());
    fields->Accept();
    fields->AddField(u"a", u"1");
    fields->AddField(u"b", u"2");
    // Fields are published as name=content pairs joined by "|".
    EXPECT_EQ(s->ReadStrProp("AddFields"), u"a=1|b=2");
    auto linkedAttachs = MakeIntf<TIVEAttachments>(s.get());
    linkedAttachs->AddFile(u"dir/x.txt", u"", u"", u"");
    linkedAttachs->AddFile(u"y", u"z", u"w.zip", u"v");
    // Each attachment is published as file>sendAs>zip>field, with items joined by "|". The empty
    // zip of the first item gives ">>", and its field "x" is derived from "x.txt".
    EXPECT_EQ(s->ReadStrProp("AddAttachs"), u"dir/x.txt>x.txt>>x|y>z>w.zip>v");
    EXPECT_FALSE(linkedAttachs->RemoveFile(u"none"));
    // A RemoveFile that finds nothing leaves the published text as it was.
    EXPECT_EQ(s->ReadStrProp("AddAttachs"), u"dir/x.txt>x.txt>>x|y>z>w.zip>v");
    linkedAttachs->RemoveAll();
    EXPECT_EQ(s->ReadStrProp("AddAttachs"), u"");

    // The settings object's own lists lose their link when it goes, and outlive it.
    const TIntf<IVEFields> own = s->AdditionalFields();
    s.reset();
    own->AddField(u"after", u"1");
    EXPECT_EQ(own->Count(), 3);
    // Drops the links these two lists hold to s, which was reset above.
    fields->ClearSettingsLink();
    linkedAttachs->ClearSettingsLink();
}

// An exception that records what the list does to it, and in its callbacks uses the list from
// another thread: the list must have let go of its lock by then.
class TRecordingException final : public TExceptionLink {
public:
    // A recursive mutex, so the same thread can take the lock again inside a callback without
    // blocking itself.
    void EnterLock() override {
        lock_.lock();
        Log += "E";
    }
    // The letter is logged before unlocking, so every log write happens under the lock.
    void LeaveLock() override {
        Log += "L";
        lock_.unlock();
    }
    void BeginUpdate() override { Log += "["; }
    // After a marked change, Count is read from another thread. That thread needs the list's lock,
    // so it finishes only if the list has released the lock before calling EndUpdate. On a
    // 20-second timeout the test aborts, because the blocked thread could never be joined.
    void EndUpdate() override {
        Log += "]";
        if (!Changed) return;
        // Cleared before the other thread runs, so that thread's Count does not repeat the check.
        Changed = false;
        auto other = std::async(std::launch::async, [this] { return List->Count(); });
        if (other.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            Deadlocked = true;
            std::abort(); // the other thread stays blocked for good
        }
    }
    void MarkReportChanged() override {
        Log += "C";
        Changed = true;
    }

    std::string Log;
    bool Changed = false;
    bool Deadlocked = false;
    // Must be set before any change reaches EndUpdate, which reads it.
    IVEFields* List = nullptr;

private:
    std::recursive_mutex lock_;
};

TEST_F(VelFields, ALinkedExceptionIsLockedFirstAndToldOfChangesAfterTheLocks) {
    TRecordingException exception;
    auto f = MakeIntf<TIVEFields>(&exception, nullptr);
    exception.List = f.get();
    f->Accept();
    exception.Log.clear();
    f->SetValueOf(u"a", u"1");
    // The order is "[", then locked, changed and unlocked, then "]". The trailing "EL" comes from
    // the Count read on the other thread.
    EXPECT_EQ(exception.Log, "[ECL]EL") << "the count read in the callback takes the locks again";
    exception.Log.clear();
    EXPECT_EQ(f->Count(), 1);
    // A plain read takes and releases the lock without update brackets.
    EXPECT_EQ(exception.Log, "EL");
    exception.Log.clear();
    f->SetValueOf(u"a", u"1");
    // The same value runs the brackets and the lock but marks no "C", so no second thread is
    // started.
    EXPECT_EQ(exception.Log, "[EL]") << "an unchanged value is no change";
    f->ClearExceptionLink();
    exception.Log.clear();
    f->SetValueOf(u"b", u"2");
    // After ClearExceptionLink no callback is made at all.
    EXPECT_EQ(exception.Log, "");
}

// The lines check_vel_settings.py writes, made from what our lists hold and give back.
std::string Hex(const WideString& w) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (char16_t c : w) {
        // Writes each UTF-16 unit as its low byte, then its high byte, each as two lowercase hex
        // digits: u"A" (0x0041) gives "4100".
        for (const unsigned b : {c & 0xFFu, static_cast<unsigned>(c) >> 8}) h += {digits[b >> 4], digits[b & 15]};
    }
    // An empty text becomes "-", so every text is one word and a line splits back into a fixed
    // number of words.
    return h.empty() ? "-" : h;
}
// Gives the tag, the count, then name and content for each field: {a,1} under "F" gives "F 1 6100
// 3100". AttachmentsLine does the same with four texts per item.
std::string FieldsLine(const char* tag, const std::vector<TField>& fields) {
    std::string line = std::string(tag) + ' ' + std::to_string(fields.size());
    for (const auto& f : fields) {
        for (const WideString* t : {&f.Name, &f.Content}) line.append(" ").append(Hex(*t));
    }
    return line;
}
std::string AttachmentsLine(const char* tag, const std::vector<TAttachment>& items) {
    std::string line = std::string(tag) + ' ' + std::to_string(items.size());
    for (const auto& a : items) {
        for (const WideString* t : {&a.File, &a.SendAs, &a.Zip, &a.Field}) line.append(" ").append(Hex(*t));
    }
    return line;
}

// The lists against an outside model, on random runs of operations: what they hold, what they
// give back and what they publish into the settings.
TEST_F(VelFields, RandomRunsAgreeWithThePythonModel) {
    TempDir dir;
    // Forty seeded runs, each with a fresh module, so a failing seed can be replayed on its own.
    for (int seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto stream = dir / "stream.bin", expect = dir / "expect.txt";
        // The script writes the settings stream to load and the expected lines, which the loop
        // below replays in order.
        const CommandResult r = SettingsScript("lists " + std::to_string(seed) + " 150 " + Quote(stream.string()) + " " +
                                               Quote(expect.string()));
        ASSERT_EQ(r.Status, 0) << r.Output;
        // Fresh fake modules for each seed, so no module from an earlier run is found.
        TFakeModules modules;
        SetSettingsModules(&modules);
        const std::uintptr_t m = modules.Add(ReadFile(stream));
        modules.Main = modules.Own = m;
        const auto s = Load(m);
        const TIntf<IVEFields> fields = s->AdditionalFields();
        const TIntf<IVEAttachments> attachs = s->AdditionalAttachments();
        const auto fieldsEx = fields.As<IVEFieldsEx>();
        std::string op = "(the lists as made)";
        std::vector<std::string> results;
        for (const std::string& line : Lines(ReadFile(expect))) {
            SCOPED_TRACE(op);
            const auto w = Words(line);
            // Turns word i of the line from hex back into a wide text.
            auto text = [&](std::size_t i) { return WideFromHex(w[i]); };
            std::string got;
            switch (line[0]) {
            case 'O':
                op = line;
                // Operations that change the lists produce no text. Queries and duplicates produce
                // the line that the next "V" or "D" line must equal.
                if (w[1] == "setvalue") fields->SetValueOf(text(2), text(3));
                else if (w[1] == "insert") fields->InsertField(std::stoi(w[2]), text(3), text(4));
                else if (w[1] == "deleteat") fields->DeleteAt(std::stoi(w[2]));
                else if (w[1] == "deletebyname") fields->DeleteByName(text(2));
                else if (w[1] == "setnameat") fields->SetNameAt(std::stoi(w[2]), text(3));
                else if (w[1] == "setaddindex") fieldsEx->SetAddIndex(std::stoi(w[2]));
                else if (w[1] == "indexofname") got = "V i " + std::to_string(fields->IndexOfName(text(2)));
                else if (w[1] == "valueof") got = "V t " + Hex(fields->ValueOf(text(2)));
                else if (w[1] == "nameat") got = "V t " + Hex(fields->NameAt(std::stoi(w[2])));
                else if (w[1] == "duplicate") got = FieldsLine("D", FieldsOf(fields->Duplicate()));
                else if (w[1] == "addfile") attachs->AddFile(text(2), text(3), text(4), text(5));
                else if (w[1] == "removefile") got = "V i " + std::to_string(attachs->RemoveFile(text(2)));
                else if (w[1] == "removeall") attachs->RemoveAll();
                else if (w[1] == "duplicateattachs") got = AttachmentsLine("D", ItemsOf(attachs->Duplicate()));
                else if (w[1] == "itemat") {
                    WideString f, sa, z, fd;
                    got = attachs->ItemAt(std::stoi(w[2]), f, sa, z, fd)
                              ? "V a " + Hex(f) + " " + Hex(sa) + " " + Hex(z) + " " + Hex(fd)
                              : "V n";
                } else FAIL() << "unknown operation";
                // Pushed even when empty, so results.back() is always the answer to the latest
                // operation.
                results.push_back(got);
                continue;
            case 'V':
            case 'D':
                // A "V" or "D" line must follow an operation that gave an answer.
                ASSERT_FALSE(results.empty());
                EXPECT_EQ(results.back(), line);
                continue;
            case 'F':
                got = FieldsLine("F", FieldsOf(fields));
                break;
            case 'I':
                // The add index is not part of the interface, so it is read through the concrete
                // TIVEFields.
                got = "I " + std::to_string(static_cast<TIVEFields*>(fields.get())->AddIndex());
                break;
            case 'A':
                got = AttachmentsLine("A", ItemsOf(attachs));
                break;
            case 'P':
                // Compares what the lists published into the settings, not only what they hold.
                got = "P " + Hex(s->ReadStrProp("AddFields")) + " " + Hex(s->ReadStrProp("AddAttachs"));
                break;
            }
            EXPECT_EQ(got, line);
            // Stops at the first mismatch, since every later line depends on the state that
            // already differs.
            if (HasFailure()) return;
        }
    }
    // Puts back the fixture's fake modules.
    SetSettingsModules(&Modules);
}

} // namespace
} // namespace txdv::vel
