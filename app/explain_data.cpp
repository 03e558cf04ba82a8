#include "app/explain_data.hpp"

namespace kestrova::app {

void ExplainData::prewarm(const project::MediaAsset&) {}

}  // namespace kestrova::app
