// Supplies the constant 3 to callers and keeps no state.
int innerValue() {
    return 3;
}
