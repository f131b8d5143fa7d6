// A test's double fills nothing of the program's.
class CountingHooks : public PaneHooks {
    void markModified() override { ++marks; }
};

void useFakeRunner() {
    installRunner(countingRunner);
}

void fakeDialogs() {
    PaneDialogs dialogs;
    dialogs.editRate = [](float&) { return true; };
    (void)installPaneDialogs(dialogs);
}
