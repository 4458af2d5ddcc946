namespace txdv::editor { const char* CoreName() { return "txdcore"; } }
