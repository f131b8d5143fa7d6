// Test support may name declared keys too.
void fill(QSettings& s) {
    s.setValue(QStringLiteral("main/scale"), "2");
}
