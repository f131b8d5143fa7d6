// Creates or truncates fixture.txt in the working directory and leaves it empty.
void fixture() {
    std::ofstream out("fixture.txt");
}
