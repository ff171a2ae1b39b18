// The process-wide model and camera. They live in one translation unit so
// their construction order is fixed: the model first, whose destruction is
// registered right after it is built and so runs last at exit, then the
// camera, which needs no clean-up.
#include "camera/model_viewer_camera.h"
#include "mesh/sdk_mesh.h"

CSdkMesh Model;
CModelViewerCamera Camera;
