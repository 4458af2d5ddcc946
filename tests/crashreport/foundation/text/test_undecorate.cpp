// The undecoration of the Delphi/C++Builder compiler's decorated names.
#include <gtest/gtest.h>

#include "crashreport/foundation/text/undecorate.h"

namespace txdv::vel {
namespace {

TEST(VelUndecorate, DecoratedNames) {
    struct Case {
        const char* decorated;
        bool accepted;
        const char* name;
        const char* unit;
    } cases[] = {
        {"@Sysutils@Format$qqrx17System@UnicodeStringpx14System@TVarRec", true, "Format", "Sysutils"},
        {"@Vcl@Forms@TForm@$bctr$qqrp18System@TComponent", true, "Forms.TForm.Create", "Vcl"},
        {"@Classes@TList@$bdtr$qqrv", true, "TList.Destroy", "Classes"},  // 'd' two after '$'
        {"@System@@LStrClr$qqrv", true, "@LStrClr", "System"},         // a helper of the unit itself
        {"@Unit@Func", true, "Func", "Unit"},                          // no parameter list
        {"@Unit@TObj@", true, "TObj.Create", "Unit"},
        {"@X@", true, "@X.Create", ""},                                // too short to lose its unit
        {"@U@A. ", true, "A.?", "U"},                                  // a '.' left after trimming
        // A template: the tail after the last "%@" follows the name, the parameter list included.
        {"@%TList__1$i%@Add$qqri", true, "TList__1.Add$qqri", ""},
        // "@_$" names: the scan starts after the first "$@" from the fifth character.
        {"@_$ABC$@Unit@Proc$qqrv", true, "Proc", "_$ABC$@Unit"},
        {"@", true, "@", ""},
        {"plain_name", false, "plain_name", ""},
        {"ns::func", false, "ns.func", ""},  // "::" goes before anything else is looked at
        {" @Unit@Func$qqrv", false, " @Unit@Func$qqrv", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        AnsiString name = c.decorated;
        AnsiString unit = "stale";
        EXPECT_EQ(UndecorateName(name, unit), c.accepted) << c.decorated;
        EXPECT_EQ(name, c.name) << c.decorated;
        EXPECT_EQ(unit, c.unit) << c.decorated;
    }
}

} // namespace
} // namespace txdv::vel
