// The standard headers that most sources include, precompiled once for every library, benchmark
// and test program (orb_library_pch, orb_test_pch in OrbModule.cmake): parsing them took about a
// quarter of a typical source's compile. Sources still include what they use; this list only
// saves the parsing. A header that a few hundred sources include is listed (<filesystem>,
// <random>, <fstream>: together most of a second of each unit that names them); a heavy one that
// few include (<regex>) is not, since every unit loads the whole precompiled header.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
