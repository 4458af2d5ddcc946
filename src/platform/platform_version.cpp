namespace txdv::platform { const char* LayerName() { return "platform"; } }
