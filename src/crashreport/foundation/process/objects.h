#pragma once
// Telling a pointer to a live C++ object from any other pointer without ever faulting: its
// vtable pointer must lead, through memory that can be read, to a type_info of the C++ runtime
// in a loaded module; the class and its ancestry come from the ABI's class-type-info chain.
#include <exception>
#include <string>
#include <string_view>

#include "crashreport/foundation/modules/memory.h"

namespace txdv::vel {

// The class name a caller asks for to mean "derives from std::exception" (VelException does).
inline constexpr std::string_view kExceptionClass = "Exception";

// True when object points to a live polymorphic object (a complete object or one of its base
// parts). className receives the class name as the compiler's demangler writes it (the
// demangled typeid name). With classToFind, the object's class or one of its ancestors must
// also carry that name: the demangled name, the typeid name, or the name without its scopes;
// "Exception" asks for std::exception. With a snapshot every read goes through it; without,
// the object's first word is read with a safe read and the rest only where a loaded module
// maps readable memory. Null, misaligned, random and freed pointers give false.
bool CheckObjectEx(const void* object, std::string* className, const TDATryRead* snapshot,
                   std::string_view classToFind);

// CheckObjectEx without a class to find.
bool IsLiveObject(const void* object, std::string* className = nullptr);
// CheckObjectEx with a class to find.
bool IsObjectOfClass(const void* object, std::string_view classToFind);

// The std::exception part of a live object whose class derives from std::exception, else null.
const std::exception* AsStdException(const void* object);

// The demangled form of a typeid name (the name itself when it does not demangle).
std::string DemangledTypeName(const char* typeidName);

} // namespace txdv::vel
