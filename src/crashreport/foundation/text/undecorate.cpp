/*
 * Turns a compiler-decorated export name into a dotted readable name plus its unit. It edits the
 * name in place using the string toolkit's 1-based positions, then cuts off the unit, trims the
 * result and patches how it ends.
 */
#include "crashreport/foundation/text/undecorate.h"

namespace txdv::vel {

bool UndecorateName(AnsiString& name, AnsiString& unit) {
    unit.clear();
    ReplaceStrA(name, "::", ".", false);
    if (name.empty() || name[0] != '@') return false;

    // Positions below are 1-based, as in the rest of the string toolkit.
    auto at = [&](int pos) { return name[static_cast<std::size_t>(pos - 1)]; };
    AnsiString tail;
    if (name.size() >= 2 && at(2) == '%') {
        const int p = PosStrA("%@", name, static_cast<int>(name.size()), 3);
        // Everything after "%@" is kept as a dotted tail and appended once the parameter list is
        // cut.
        if (p > 0) tail.append(".").append(name, static_cast<std::size_t>(p + 1));
    }
    int scan = 3;
    // For names starting "@_$", scanning starts just after the first "$@", so that prefix's '$' is
    // not taken as the parameter list.
    if (name.size() > 6 && StartsStrA("@_$", name)) {
        const int p = PosStrA("$@", name, 5);
        if (p > 0) scan = p + 2;
    }
    bool hasUnit = false, strip = false, destructor = false;
    for (int i = scan; i <= static_cast<int>(name.size()); ++i) {
        if (at(i) == '$') {
            destructor = i + 2 <= static_cast<int>(name.size()) && at(i + 2) == 'd';
            name.erase(static_cast<std::size_t>(i - 1));
            name += tail;
            strip = true;
            break;
        }
        if (at(i) == '@') {
            name[static_cast<std::size_t>(i - 1)] = '.';
            if (!hasUnit) {
                unit = name.substr(1, static_cast<std::size_t>(i - 2));
                hasUnit = true;
            }
        }
    }
    // Example: "@Unit@Class@Method$qqrv". The first '@' after the start is at position 6, giving
    // unit "Unit". The cut at '$' (position 19) leaves "@Unit.Class.Method". Since 4 + 2 < 18, the
    // first six characters go, giving "Class.Method".
    if (hasUnit) {
        if (unit.size() + 2 < name.size()) {
            name.erase(0, unit.size() + 2);
            strip = false;
        } else {
            unit.clear();
        }
    }
    if (strip && !name.empty()) name.erase(0, 1);
    if (!name.empty() && name[0] == '%') name.erase(0, 1);
    if (!name.empty() && name[0] == '.') name[0] = '@';
    if (!name.empty() && name.back() == '.') name += destructor ? "Destroy" : "Create";
    TrimA(name);
    if (!name.empty() && name.back() == '.') name += "?";
    return true;
}

} // namespace txdv::vel
