#pragma once
// The runtime's range-check and overflow errors, shared by the imaging library and the editor.
#include <stdexcept>
#include <string>

namespace txdv {

// An index or coordinate outside the range it must lie in.
class RangeError : public std::out_of_range {
public:
    explicit RangeError(const std::string& what = "Range check error") : std::out_of_range(what) {}
};

// An integer computation whose result does not fit its type.
class OverflowError : public std::overflow_error {
public:
    explicit OverflowError(const std::string& what = "Arithmetic overflow") : std::overflow_error(what) {}
};

} // namespace txdv
