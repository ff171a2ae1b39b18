// The process-wide model and camera. They live in one translation unit so
// their construction order is fixed: the model first, whose destruction is
// registered right after it is built and so runs last at exit, then the
// camera, which needs no clean-up.
#include "app/app.h"
#include "camera/model_viewer_camera.h"
#include "mesh/sdk_mesh.h"

#include <cstdlib>

// With the live report on, one last line once every exit-time destruction has
// run: registered before the model's destruction, it runs after it. A clean
// run ends with no live object.
static const bool ExitReportRegistered = [] {
    if (LiveReportEnabled()) std::atexit([] { LiveReport("exited"); });
    return true;
}();

CSdkMesh Model;
CModelViewerCamera Camera;
