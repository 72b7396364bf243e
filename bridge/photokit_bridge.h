/* The bridge C interface: the one contract between the photos module and
 * whatever implements access to the photo library (the platform bridge or the
 * scripted stub). Texts are NUL-terminated UTF-8; every returned text is a
 * malloc'd block owned by the caller and released with photos_free_string. */
#ifndef LUMAROLL_BRIDGE_PHOTOKIT_BRIDGE_H_
#define LUMAROLL_BRIDGE_PHOTOKIT_BRIDGE_H_

#ifdef __cplusplus
extern "C" {
#endif

int photos_request_access(void);
char* photos_list_albums_json(void);
char* photos_list_assets_json(const char* album_id);
char* photos_export_preview_json(const char* asset_id, const char* output_dir,
                                 int target_size, int index);
char* photos_export_original_json(const char* asset_id, const char* output_dir,
                                  int index);
char* photos_list_tree_json(void);
int photos_export_album_previews(const char* album_id, const char* output_dir,
                                 int target_size);
int photos_export_album_originals(const char* album_id, const char* output_dir);
int photos_backup_all(const char* output_dir, int target_size, int originals);
void photos_request_cancel(void);
void photos_free_string(char* s);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMAROLL_BRIDGE_PHOTOKIT_BRIDGE_H_ */
