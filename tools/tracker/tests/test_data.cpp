#include "test_data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KX_IExpressionMapper.h"

namespace kx::tracker::test {

std::string DataDir() {
  const char* dir = std::getenv("KX_TRACKER_DATA");
  return dir != nullptr ? dir : KX_TRACKER_DATA_DIR;
}

int ChannelIndex(const char* const* names, const char* name) {
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    if (std::strcmp(names[i], name) == 0) return i;
  }
  ADD_FAILURE() << "no channel " << name;
  return 0;
}

double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

}  // namespace kx::tracker::test
