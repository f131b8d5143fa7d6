#pragma once

// The end of libcrypto's use on a thread. libcrypto keeps state for every thread that used it (its
// error queue, its random generators) and releases it in the thread's exit destructors, which run
// after the thread's own code has returned. When the process ends, libcrypto's own teardown
// (registered with atexit) frees what those destructors work on: a thread still releasing its
// state then makes the process crash as it exits. So every thread of the transport calls
// releaseThreadCrypto as its last use of libcrypto, before it tells its owner that it is done;
// those whose end no one joins to the last step need it (a server's session, which ends detached;
// the interface connection's worker, a QThread, whose wait() returns before its exit destructors
// run), and the others leave nothing to their exit either.
//
//   serve();
//   releaseThreadCrypto();
//   server->removeSession(this);  // stop() may return, and the process end, from here on
//
// Threads: any thread; it acts on the calling thread's state only. A later use of libcrypto on the
// same thread makes new state, which its exit destructors release again. Fails: never.

namespace orb {

void releaseThreadCrypto();

}  // namespace orb
