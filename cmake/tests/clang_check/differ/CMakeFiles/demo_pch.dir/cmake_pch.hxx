/* a precompiled header as CMake writes it */

#pragma GCC system_header
#ifdef __cplusplus
#include <vector>
#endif // __cplusplus
