#pragma once

// Test support: runs a piece of code with a given OpenMP thread setting, which the worker pool's
// loops follow (loopThreads), and restores the earlier setting afterwards, also when it throws.

#include <omp.h>

namespace orb::testing {

template <class Run>
void withThreads(int threads, Run&& run) {
    struct Restore {
        int threads = omp_get_max_threads();
        int dynamic = omp_get_dynamic();
        ~Restore() {
            omp_set_num_threads(threads);
            omp_set_dynamic(dynamic);
        }
    } restore;
    omp_set_dynamic(0);  // exactly the count asked for
    omp_set_num_threads(threads);
    run();
}

}  // namespace orb::testing
