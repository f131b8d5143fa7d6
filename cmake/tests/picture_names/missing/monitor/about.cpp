// Shows one picture from the Qt resources on the label.
void about() {
    label->setPixmap(QPixmap(":/images/icon16_save.png"));
}
