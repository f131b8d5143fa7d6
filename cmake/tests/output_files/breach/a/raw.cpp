// Touches one path through a stream, a rename, QSaveFile, stdio and TIFF.
void write(const std::string& path) {
    std::ofstream out(path);
    std::rename(temporary.c_str(), path.c_str());
    QSaveFile file(path);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    TIFFOpen(path.c_str(), "w");
}
