// Shows one picture from the Qt resources on the label.
void about() {
    label->setPixmap(QPixmap(":/images/app_icon32.png"));
}
