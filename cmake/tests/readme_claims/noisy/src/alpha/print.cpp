// Writes x and a newline to standard output.
void f() {
    puts("x");
}
