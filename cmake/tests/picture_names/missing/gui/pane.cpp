// Builds icons from bare file names handed to modelIcon and from full resource paths handed to
// QIcon. The action is made during static initialisation.
QAction* clear = new QAction(modelIcon("bin_empty.png"));
QIcon blank() {
    return modelIcon("blank.png");
}
QIcon torn() {
    return modelIcon("torn.png");
}
QIcon lost() {
    return modelIcon("lost.png");
}
QIcon small() {
    return QIcon(":/images/icon16_save.png");
}
QIcon open() {
    return QIcon(":/images/icon16_open.png");
}
QIcon add() {
    return QIcon(":/images/icon16_add.png");
}
QDir none(":/pictures");
QIcon wide() {
    return QIcon(":/images/icon16_wide.png");
}
