/*
 * Releases the calling thread's libcrypto state before its exit destructors run.
 */
#include "network/protocol/thread_crypto.h"

#include <openssl/crypto.h>

namespace orb {

void releaseThreadCrypto() {
    OPENSSL_thread_stop();
}

}  // namespace orb
