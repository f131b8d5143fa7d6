# A build folder's test file of two entries, one with a limit of its own.
add_test(long "true")
set_tests_properties(long PROPERTIES TIMEOUT 1200)
add_test(short "true")
