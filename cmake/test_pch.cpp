// The one source of the target that precompiles GoogleTest for every test program.
