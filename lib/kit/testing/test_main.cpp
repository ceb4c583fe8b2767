#include <gtest/gtest.h>
#include <openssl/crypto.h>

int main(int argc, char** argv) {
  // gRPC's threads outlive the tests and can still be ending while the process
  // exits. OpenSSL's clean-up at exit would drop the keys of its per-thread
  // state, so a thread ending after it could never free its own: left alone,
  // each thread frees its state when it ends.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
