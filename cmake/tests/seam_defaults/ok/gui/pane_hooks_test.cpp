// A test's double fills nothing of the program's.
class CountingHooks : public PaneHooks {
    void markModified() override { ++marks; }
};
