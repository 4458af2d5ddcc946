// Keeps the library non-empty while its units arrive.
namespace txdv::imaging { const char* LibraryName() { return "Imaging"; } }
