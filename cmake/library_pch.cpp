// The one source of the target that precompiles the standard headers for every library and
// benchmark.
