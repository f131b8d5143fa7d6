#include "a/a_settings.h"

/* A block comment naming "main/count" is no use either. */
int count(const QSettings& settings) {
    const char* other = "folders/main/x";  // only keys that begin with main/ are settings
    (void)other;
    return orb::setting::kCount.value(settings);
}
