// Counts, sizes, runs and times in words.
#include "tools/views/Wording.h"

#include <cstdio>
#include <utility>

namespace views {

// Turns raw numbers into short English text and keeps no state between calls. The functions work
// alone, except that sizes below 1 KiB go through the counting function for their noun. Zero takes
// the plural.
std::string Counted(uint64_t n, const std::string &noun, const std::string &plural) {
  return std::to_string(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

std::string SizeText(uint64_t bytes) {
  const std::pair<uint64_t, const char *> units[] = {{1ull << 60, "EiB"}, {1ull << 50, "PiB"},
                                                     {1ull << 40, "TiB"}, {1ull << 30, "GiB"},
                                                     {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  for (const auto &[unit, name] : units) {
    // Units run from largest to smallest, so the first exact fit wins: 4092 KiB is no whole number
    // of MiB and stays in KiB. Counts of 10000 or more fall to the rounded form below.
    if (bytes >= unit && bytes % unit == 0 && bytes / unit < 10000) {
      return std::to_string(bytes / unit) + " " + name;
    }
  }
  for (const auto &[unit, name] : units) {
    if (bytes >= unit) {
      const double v = static_cast<double>(bytes) / static_cast<double>(unit);
      char b[32];
      std::snprintf(b, sizeof b, v < 10 ? "%.2f %s" : v < 100 ? "%.1f %s" : "%.0f %s", v, name);
      return b;
    }
  }
  return Counted(bytes, "byte");
}

std::string Ranges(const std::vector<uint8_t> &values) {
  std::string text;
  for (size_t i = 0; i < values.size();) {
    size_t j = i;
    // The sum is computed as int, so 255 + 1 is 256 and a run never wraps round to 0.
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) {
      ++j;
    }
    text += (text.empty() ? "" : ", ") + std::to_string(values[i]) +
            (j > i ? "-" + std::to_string(values[j]) : "");
    i = j + 1;
  }
  return text;
}

std::string Micros(double us) {
  char buf[32];
  if (us >= 1000.0) {
    std::snprintf(buf, sizeof buf, "%.3f ms", us / 1000.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f \u00b5s", us);
  }
  return buf;
}

std::string BitRuns(uint64_t bits) {
  std::vector<std::string> runs;
  for (int bit = 63; bit >= 0;) {
    if (!((bits >> bit) & 1)) {
      --bit;
      continue;
    }
    int low = bit;
    // Testing low > 0 first avoids a negative shift. For 0x03000000 the run starts at bit 25 and
    // low stops at 24, giving "25:24".
    while (low > 0 && ((bits >> (low - 1)) & 1)) {
      --low;
    }
    runs.push_back(low == bit ? std::to_string(bit)
                              : std::to_string(bit) + ":" + std::to_string(low));
    bit = low - 1;
  }
  if (runs.empty() || runs.size() > 4) {
    return "";
  }
  std::string text;
  for (const std::string &r : runs) {
    text += (text.empty() ? "" : ", ") + r;
  }
  // A single run still takes the plural when it spans several bits.
  const bool plural = runs.size() > 1 || text.find(':') != std::string::npos;
  return (plural ? "bits " : "bit ") + text;
}

}  // namespace views
