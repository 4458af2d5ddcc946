// A console program that presents an exception, as a crashed console program or CGI program
// would: present_child <report|noreport> [report file to write]. Without windows it is a console
// program; GATEWAY_INTERFACE in the environment makes it a CGI program.
#include <cstring>
#include <fstream>

#include "crashreport/delivery/box/present_exception.h"
#include "crashreport/foundation/text/texts.h"
#include "present_fixtures.h"

int main(int argc, char** argv) {
    using namespace txdv::vel;
    present_fixtures::TFakeException exception;
    exception.Report = present_fixtures::NastyReport();
    exception.ConsoleReport = argc > 1 && std::strcmp(argv[1], "report") == 0;
    exception.ConsoleLine = u"An error occurred: Bad name.";
    exception.Html.TitleBar = u"txd <vostrane> & co";
    if (argc > 2) {
        std::ofstream out(argv[2], std::ios::binary);
        out << WideToUtf8(exception.Report);
    }
    WebOutputHook = IsCgiEnvironment();
    PresentException(exception);
    return 0;
}
