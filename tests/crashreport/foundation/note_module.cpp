// A shared library that carries module resources as notes, for the note tests.
extern "C" __attribute__((visibility("default"))) int vel_note_module_marker() { return 42; }
