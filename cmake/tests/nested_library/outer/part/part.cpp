// Supplies the constant 2 to callers and keeps no state.
int partValue() {
    return 2;
}
