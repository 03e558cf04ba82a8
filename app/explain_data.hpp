// The explain data cache: people analysis for the Explain mode, filled by its own threads. Empty
// here: no job, no entries, no warm-up threads.
#pragma once

#include "project/model.hpp"

namespace kestrova::app {

class ExplainData {
 public:
  // Asks for the clip's analysis to be warmed up; nothing to warm yet.
  void prewarm(const project::MediaAsset& clip);
};

}  // namespace kestrova::app
