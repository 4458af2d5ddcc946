#pragma once
// What the program puts into the crash reporter's settings before it starts (the settings use
// these hooks from their first object on): the deciphering of stored passwords and the loading
// of assistants from form resources.
namespace txdv::vel {

void InstallReporterDelivery();

} // namespace txdv::vel
