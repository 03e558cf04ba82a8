// The offscreen stage renderer: composes the stage picture into a texture the GUI shows. The
// window has none yet, so the stage shows its border and hint only.
#pragma once

namespace kestrova::app {

class StageRenderer {};

}  // namespace kestrova::app
