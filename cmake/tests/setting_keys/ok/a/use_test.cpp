// A test names the keys a user's store holds.
TEST(Use, ReadsTheStoredCount) {
    settings.setValue("main/count", 4);
    EXPECT_TRUE(settings.contains("main/ply/save_normals"));
    settings.remove("main/group");  // a group of declared keys
    const char c = '"';
}
