// Writes through OutputFile only, or says what a raw write fills.
void write(const std::string& path) {
    OutputFile file(path);
    utf8::ofstream out(file.temporaryPath(), std::ios::binary);
    // output: a lock marker, no data
    const int fd = ::open(marker.c_str(), O_RDWR | O_CREAT, 0644);
    std::FILE* in = std::fopen(name.c_str(), "rb");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);  // memory, no file
    (void)file.commit();                // a comment naming std::ofstream is no write
    const char* text = "std::rename(a, b)";
}
