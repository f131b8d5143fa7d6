// Renames a to b in the working directory and ignores the result.
void support() {
    std::rename("a", "b");
}
