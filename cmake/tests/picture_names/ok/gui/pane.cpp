// The icon set's names: "tick.png" and "save.png"; R"(raw.png)" in a comment is not one.
QAction* save = new QAction(modelIcon("save.png"));
QIcon tick() {
    return modelIcon(QStringLiteral("tick.png"));
}
QIcon button() {
    return QIcon(":/images/icon16_save.png");
}
