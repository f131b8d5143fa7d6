// Tests are not read.
TEST(Actions, Missing) {
    QIcon(":/images/never_drawn.png");
}
