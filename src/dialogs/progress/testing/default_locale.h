#pragma once

// Test support: the default QLocale a test needs, for its lifetime. The tests of a program share
// one process, and the default locale decides how every number field shows and reads its digits
// (localeToString, the grouped validator), so a test that sets one puts back the one it found
// instead of whatever it guesses the others expect.
//
// Threads: the test's main thread.

#include <QLocale>

namespace orb::testing {

// Makes `locale` the default while it lives, then restores the default it found.
class DefaultLocale {
  public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

  private:
    const QLocale previous_;  // the default when made: QLocale() reads it
};

}  // namespace orb::testing
