# A build folder's test file of two entries, one of which runs alone and starts first.
add_test(held "true")
set_tests_properties(held PROPERTIES RUN_SERIAL TRUE COST 5)
add_test(other "true")
set_tests_properties(other PROPERTIES COST 3)
