// Writes two keys and removes a third through the settings object.
TEST(Use, NamesAKeyNobodyReads) {
    settings.setValue("main/on", 1);
    settings.setValue("main/unknown", 1);
    settings.remove("main/nogroup");
}
