// Single-asset exports of the platform bridge. Not yet implemented: each
// answers as a failed export does.
#include "bridge/bridge_internal.h"
#include "bridge/photokit_bridge.h"

extern "C" {

char* photos_export_preview_json(const char*, const char*, int, int) {
  try {
    return bridge::json_from_object(bridge::make_error_dict("not implemented"));
  } catch (...) {
    return nullptr;
  }
}

char* photos_export_original_json(const char*, const char*, int) {
  try {
    return bridge::json_from_object(bridge::make_error_dict("not implemented"));
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
