// Stores a value under a literal key and joins two strings into another.
void use(QSettings& settings) {
    settings.setValue("main/loose", 1);
    const QString key = QStringLiteral("main/") + "built";
}
