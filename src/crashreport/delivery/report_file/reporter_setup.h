#pragma once
// What the program puts into the crash reporter before it starts (the settings use these hooks
// from their first object on, the exception object from its first one): the deciphering of stored
// passwords, the loading of assistants from form resources, the report file, sending, restart and
// close, the progress alert of a report's completion, and the presentation (on the console until
// the window layer is installed).
namespace txdv::vel {

void InstallReporterDelivery();

} // namespace txdv::vel
