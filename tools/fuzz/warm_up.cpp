// The decoder library registers its decoders at its first decode (GDAL's among them, which scans
// its plug-ins for a tenth of a second): done once before main, so that neither afl-fuzz's fork
// server, which starts at the first instrumented code, nor the children repeat it. This file is
// built without instrumentation and its constructor runs before the others of the program.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

[[gnu::constructor(101)]] void register_decoders() {
  try {
    std::vector<std::uint8_t> png;
    cv::imencode(".png", cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)), png);
    (void)cv::imdecode(png, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    // The children register them in their turn.
  }
}

}  // namespace
