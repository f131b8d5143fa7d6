// Supplies the constant 1 to callers and keeps no state.
int outerValue() {
    return 1;
}
