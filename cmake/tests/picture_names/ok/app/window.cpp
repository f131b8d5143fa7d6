// Adds one picture from the Qt resources to the icon.
void windowIcon() {
    icon.addFile(":/images/app_icon32.png");
}
