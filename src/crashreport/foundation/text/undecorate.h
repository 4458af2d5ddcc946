#pragma once
// The undecoration of the Delphi/C++Builder compiler's decorated names ("@Unit@Class@Method$qqrv")
// as they stand in the export tables of that compiler's PE modules. Pure.
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// Turns a decorated name into its readable form and gives its unit: "::" becomes "."; a name not
// starting with '@' is otherwise left and gives false. The parameter list ('$' on) goes, '@'
// separators become '.', the unit is cut off the front, a constructor or destructor name ending
// in '.' gets "Create" or "Destroy", a template's tail after the last "%@" is kept, and the
// result is trimmed ("?" after a final '.'). True for a decorated name.
bool UndecorateName(AnsiString& name, AnsiString& unit);

} // namespace txdv::vel
