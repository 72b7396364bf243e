// Batch album exports and the library backup of the platform bridge. Not yet
// implemented: each answers -1, as for a missing argument.
#include "bridge/photokit_bridge.h"

extern "C" {

int photos_export_album_previews(const char*, const char*, int) { return -1; }

int photos_export_album_originals(const char*, const char*) { return -1; }

int photos_backup_all(const char*, int, int) { return -1; }

}  // extern "C"
